#pragma once
// What the entry learns from where its executable lies.

#include <string>

// The "CFBundleIdentifier" text of the Info.plist in the parent of the folder holding the
// executable at `executablePath`, unchanged (even when empty); the release bundle identifier
// when that file is missing, unreadable, not a dictionary, or the value is not a text.
std::string enclosingAppBundleIdentifier(const std::string& executablePath);
