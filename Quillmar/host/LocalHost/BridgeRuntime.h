#pragma once

// Whether this computer has the bridge's Python runtime ("<bridge home>/.venv/bin/python"), which the
// installer puts in place; without it this computer can only use other computers' bridges.
bool bridgeRuntimeInstalled();
