// Installed before main, as the program installs it at start-up; nothing uninstalls it, so every test
// class of the executable has it.

#include "LocalHost/ThisComputerBridge.h"

namespace {
[[maybe_unused]] const bool installed = (ThisComputerBridge::install(), true);
}
