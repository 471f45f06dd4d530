#pragma once

#include <QtCore/QSettings>
#include <memory>

// The identity under which Haloview keeps its settings, and its one settings
// store.

// The organisation's domain: the store is named after it and the
// application, whatever the organisation's name.
extern const char kHaloviewOrganizationDomain[];

// Sets the organisation name, the organisation domain and the application
// name on the application object. Call before anything opens the settings.
void setHaloviewApplicationIdentity();

// The application's settings store: INI format, user scope, named after the
// organisation domain and the application name (on Linux
// $XDG_CONFIG_HOME/<domain>/Haloview.ini). Every part of the program opens it
// through here.
std::unique_ptr<QSettings> openHaloviewSettings();
