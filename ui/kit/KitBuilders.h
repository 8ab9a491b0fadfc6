#pragma once
// Windows by interface-file name. Each window, panel or palette the design
// loads by name ("AboutBox", "MyDocument", "ExposureNew") is a builder
// function registered under that name: it makes the widgets, with the
// positions, tags and identifiers the design gives them, and wires them into
// the owner's outlets. A name without a builder builds nothing, as a missing
// interface file loads nothing. Main thread.

#include <functional>
#include <string>

class QObject;
class QWidget;

// Builds for the owner; returns the top-level widget, or null when the owner
// is not of the builder's kind or the build failed.
using KitBuilder = std::function<QWidget*(QObject* owner)>;

// Registers (or replaces) the builder of a name; returns true so that a
// file's static registration reads `static const bool registered = ...`.
bool KitRegisterBuilder(const std::string& name, KitBuilder builder);
// Removes a name's builder (tests use it to make a window fail to load).
void KitUnregisterBuilder(const std::string& name);
bool KitHasBuilder(const std::string& name);
// Runs the name's builder; null when there is none or it failed.
QWidget* KitBuild(const std::string& name, QObject* owner);
