#pragma once

#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/QuillmarApp.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsView.h"
#include "StandInBridge.h"

// The application with its main window open, its first client pointed at a stand-in bridge.
struct MainWindowLaunch
{
    explicit MainWindowLaunch(const StandInBridge &bridge) : app(composition)
    {
        app.body();
        app.firstClient().setEndpoint(bridge.endpoint());
        app.firstClient().setToken(bridge.token());
        window = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
        chats = window->findChild<ChatsView *>();
    }

    AppComposition composition;
    QuillmarApp app;
    ContentView *window = nullptr;
    ChatsView *chats = nullptr;
};
