#pragma once
// The user's private temporary folder: $XDG_RUNTIME_DIR/tavrin, else
// $TMPDIR/tavrin-<uid> (/tmp when TMPDIR is not set). It is created on demand
// with mode 0700 and accepted only when it is a real folder owned by the user.

#include "platform/strings/XpString.h"

// The folder's path without a trailing "/"; empty when it cannot be had.
XpStringT<char> XpGetPrivateTempFolder();
