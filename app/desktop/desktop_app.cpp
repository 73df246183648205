/*
 * Keeps the desktop program to one window, which works because the title searched for here is the
 * one the main dialog gives its window.
 */
#include "app/desktop/desktop_app.h"

#include "app/platform/string_table.h"

bool CSparrowworkerApp::InitInstance() {
    CSparrowworkerDlg dialog(services_.store, services_.engine, services_.paths);
    const WindowFinder::Window running = services_.finder->FindByTitle(StringText(kStrMainTitle));
    if (running != 0) {
        services_.finder->Send(running, kMsgShowRequest, 0, 0);
        services_.finder->BringToFront(running);
    } else {
        services_.run_modal(kDialogMain, dialog);
    }
    return false;
}
