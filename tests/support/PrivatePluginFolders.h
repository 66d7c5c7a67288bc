#pragma once

// Hides the machine's system-wide plug-in folders from this test process and
// everything it starts: a mount namespace of its own with an empty folder
// mounted over each of them, so that a scan finds only what the test put in
// its own folders, whatever the machine has installed. Needs CAP_SYS_ADMIN
// (root) and must run while the process has one thread; returns false and
// changes nothing otherwise. Linux only.
//
// QUORVAL_TESTS_SHARED_PLUGIN_FOLDERS=1 leaves the folders visible (the test
// that shows this is needed runs once that way).
//
// QUORVAL_TESTS_KEEP_LV2_BUNDLES names installed LV2 bundles (colon-separated
// folder names, "mda.lv2:fil4.lv2") that stay visible where they are: a test
// program of real Debian plug-ins sees those and nothing else. LV2_PATH is
// cleared, so the host's default folders are the ones read.
namespace testing_support
{
bool enterPrivatePluginFolders();

// The folders it hides.
const char* const* systemPluginFolders();
} // namespace testing_support
