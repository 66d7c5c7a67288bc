/*
 * Reads the kernel's socket table once, line by line, and turns each row with an address and port
 * into a TcpSocketRow.
 */
#include "TcpTable.h"

#include <fstream>
#include <sstream>

namespace testing_support
{
std::vector<TcpSocketRow> readTcpTable()
{
    std::vector<TcpSocketRow> rows;
    std::ifstream table ("/proc/self/net/tcp");
    std::string line;
    std::getline (table, line); // the heading

    while (std::getline (table, line))
    {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::istringstream words (line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const auto colon = local.find (':');

        // A blank line leaves local empty, so it is skipped here.
        if (colon == std::string::npos)
            continue;

        // The port is hexadecimal: "0100007F:7D91" gives port 32145. State 0A is the kernel's code
        // for a listening socket.
        rows.push_back ({local.substr (0, colon), std::stoi (local.substr (colon + 1), nullptr, 16),
                         state == "0A", inode});
    }

    return rows;
}
} // namespace testing_support
