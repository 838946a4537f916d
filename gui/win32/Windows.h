#pragma once
// The system's headers for the native front end. windows.h names MessageBox as a macro for
// MessageBoxW, which would rename Application::MessageBox in every file that sees it: the
// macro goes, and the front end calls MessageBoxW by its own name.

#include <windows.h>

#undef MessageBox
