// The Flutter Linux embedding as the runner uses it. This build provides a small stand-in
// (../standin.h says what it records); a real embedding offers the same names and replaces it in
// the build.
#ifndef KORVEL_FLUTTER_LINUX_H
#define KORVEL_FLUTTER_LINUX_H

#include <flutter_linux/fl_dart_project.h>
#include <flutter_linux/fl_plugin_registrar.h>
#include <flutter_linux/fl_plugin_registry.h>
#include <flutter_linux/fl_view.h>

#endif
