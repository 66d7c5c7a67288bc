#pragma once

// The client's exit statuses; scripts can tell these cases apart.
namespace quorval
{
enum ExitCode
{
    exitOk = 0,            // the host answered "ok": true
    exitCommandFailed = 1, // the host answered "ok": false
    exitUsage = 2,         // the command line was wrong
    exitNoHost = 3,        // nothing listens on the port
    exitRefused = 4,       // no token, a refused request (401/400/404) or a broken reply
    exitFileProblem = 5,   // a local file could not be read or written, or is not usable
    exitInterrupted = 130  // SIGINT or SIGTERM during a render
};
} // namespace quorval
