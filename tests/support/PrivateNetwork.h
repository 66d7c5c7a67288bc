#pragma once

// Moves the calling process into a network namespace of its own with the
// loopback interface up, so a host started from it listens on a port 32145
// nobody else sees and tests that start the real host can run side by side.
// Child processes inherit the namespace. Needs CAP_SYS_ADMIN (root); returns
// false without it, leaving the process where it was. Linux only.
namespace testing_support
{
bool enterPrivateNetwork();
} // namespace testing_support
