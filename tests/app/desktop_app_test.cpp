// Start-up of the application object through a headless window finder: a first start runs the
// main dialog, a second start signals the first and ends without a window of its own.
#include "app/desktop/desktop_app.h"

#include <gtest/gtest.h>

#include "app/platform/headless_host.h"
#include "app/platform/string_table.h"
#include "desktop_fixture.h"

namespace {

TEST(CSparrowworkerApp, SecondStartRestoresTheFirst) {
    desk::World w;
    HeadlessWindowFinder finder;
    int second_runs = 0;
    HeadlessHost *first_host = nullptr;
    bool second_result = true;

    DesktopServices second{&finder,
                           [&](int, Dialog &) {
                               ++second_runs;
                               return kIdCancel;
                           },
                           &w.store, desk::Engine, w.paths};
    DesktopServices first{&finder,
                          [&](int resource, Dialog &dialog) {
                              HeadlessHost host(resource, &finder);
                              first_host = &host;
                              return host.Run(dialog, [&](HeadlessHost &h) {
                                  EXPECT_EQ(h.resource(), kDialogMain);
                                  h.Minimise();
                                  second_result = CSparrowworkerApp(second).InitInstance();
                                  EXPECT_FALSE(h.minimised());
                                  EXPECT_TRUE(h.foreground);
                                  EXPECT_EQ(h.restores, 1);
                                  EXPECT_FALSE(h.ended());
                                  // The first instance goes on; a close request ends it.
                                  finder.Send(finder.FindByTitle(StringText(kStrMainTitle)),
                                              kMsgCloseRequest, 0, 0);
                                  EXPECT_TRUE(h.ended());
                              });
                          },
                          &w.store, desk::Engine, w.paths};
    EXPECT_FALSE(CSparrowworkerApp(first).InitInstance());
    EXPECT_FALSE(second_result);
    EXPECT_EQ(second_runs, 0);
    EXPECT_NE(first_host, nullptr);
    EXPECT_EQ(finder.sent, (std::vector<uint32_t>{kMsgShowRequest, kMsgCloseRequest}));
    // Once the first is gone a new start runs its own dialog.
    EXPECT_EQ(finder.FindByTitle(StringText(kStrMainTitle)), 0u);
    EXPECT_FALSE(CSparrowworkerApp(second).InitInstance());
    EXPECT_EQ(second_runs, 1);
}

}  // namespace
