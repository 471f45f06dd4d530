#pragma once

#include <cstdio>

// Closes a file written through a buffered stream. True when every write
// reached the file: the stream saw no error and closing (which writes what is
// still buffered) succeeded.
bool closeWrittenFile(FILE* file);
