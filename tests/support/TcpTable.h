#pragma once

#include <string>
#include <vector>

// The IPv4 TCP sockets of this process's network namespace, from
// /proc/self/net/tcp: tests look at sockets there without touching them.
namespace testing_support
{
struct TcpSocketRow
{
    std::string localAddress; // hexadecimal, as the table has it: 0100007F is 127.0.0.1
    int localPort = 0;
    bool listening = false;
    std::string inode;
};

std::vector<TcpSocketRow> readTcpTable();
} // namespace testing_support
