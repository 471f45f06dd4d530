/*
 * Reports whether a buffered write stream stayed error-free through closing.
 */
#include "io/RawFileClose.h"

bool closeWrittenFile(FILE* file) {
  // The error flag is read before fclose, after which the stream is gone.
  const bool streamFailed = std::ferror(file) != 0;
  const bool closeFailed = std::fclose(file) != 0;
  return !streamFailed && !closeFailed;
}
