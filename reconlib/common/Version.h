#pragma once

#include <string>

// The bare version text, printed in the console banners.
std::string versionString();
// The version as shown in the desktop program's about box.
std::string libraryVersionString();
