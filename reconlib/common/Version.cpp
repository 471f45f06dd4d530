/*
 * Returns the version text, either bare or behind the library's label.
 */
#include "common/Version.h"

namespace {
const char kVersion[] = "v2.34.6c2dd4c";
}

std::string versionString() { return kVersion; }

std::string libraryVersionString() { return std::string("QarvLib Version ") + kVersion; }
