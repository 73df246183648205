// Finding another instance's main window by its title and signalling it.
#pragma once

#include <cstdint>
#include <string>

class WindowFinder {
  public:
    using Window = uintptr_t;  // 0 for none
    virtual ~WindowFinder() = default;
    // A top-level window with exactly this title, or 0.
    virtual Window FindByTitle(const std::string &title) = 0;
    // Sends a message and waits until the window has handled it.
    virtual void Send(Window window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
    virtual void BringToFront(Window window) = 0;
};
