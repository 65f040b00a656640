#pragma once

#include <QProcessEnvironment>

namespace chromule::ui {

// A variable the program set for itself before Qt started (how Qt draws
// here), which the programs it starts must not inherit. Call it before any
// thread runs.
void KeepFromChildren(const char* name);
// The environment for a program started from here: the user's own.
[[nodiscard]] QProcessEnvironment ChildEnvironment();

} // namespace chromule::ui
