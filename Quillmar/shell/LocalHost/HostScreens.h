#pragma once

class BridgeSetupView;
class LocalBridgeController;
class LocalBridgeControls;
class ScreenRegistry;
struct ScreenContext;

// Installs the screens of this computer's bridge: its controls and its set-up panel, which pairs the
// freshly installed bridge into the fleet of the screen that shows it.
void installHostScreens(ScreenRegistry &screens);

// The controls of the bridge that `controller` (the shared one when null) runs, with the relay hosting
// section from `screens`.
LocalBridgeControls *makeLocalBridgeControls(const ScreenContext &context, ScreenRegistry &screens,
                                             LocalBridgeController *controller = nullptr);

// The set-up panel of the context's parent, whose installer pairs into the context's fleet and puts the
// bridge where `controller` (the shared one when null) runs it.
BridgeSetupView *makeBridgeSetupView(const ScreenContext &context, LocalBridgeController *controller = nullptr);
