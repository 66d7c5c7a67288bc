// A stand-in for the plug-in scanner that sends what a real scanner never
// does, so the host's handling of a scanner's output can be tested. It speaks
// the scanner's line protocol; what it says about a bundle depends on the
// bundle's file name:
//   ...Nested...        a description of a million nested XML elements
//   ...Environment...   one description named after what its environment
//                       holds: "token in environment" when
//                       QUORVAL_NATIVE_HOST_TOKEN is in /proc/self/environ,
//                       else "clean environment"
//   anything else       nothing found
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64 (const std::string& bytes)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;

    for (const auto c : bytes)
    {
        value = (value << 8) | (unsigned char)c;
        bits += 8;

        while (bits >= 6)
        {
            bits -= 6;
            out += alphabet[(value >> bits) & 63u];
        }
    }

    if (bits > 0)
        out += alphabet[(value << (6 - bits)) & 63u];

    while (out.size() % 4 != 0)
        out += '=';

    return out;
}

std::string fromBase64 (const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;

    for (const auto c : text)
    {
        const auto* at = std::char_traits<char>::find (alphabet, 64, c);

        if (at == nullptr)
            break;

        value = (value << 6) | (unsigned)(at - alphabet);
        bits += 6;

        if (bits >= 8)
        {
            bits -= 8;
            out += (char)((value >> bits) & 255u);
        }
    }

    return out;
}

std::string description (const std::string& name, const std::string& file)
{
    return "<PLUGIN name=\"" + name +
           "\" descriptiveName=\"\" format=\"VST3\" category=\"Fx\" manufacturer=\"QV\" "
           "version=\"1\" file=\"" +
           file +
           "\" uniqueId=\"1\" isInstrument=\"0\" fileTime=\"0\" "
           "infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" "
           "uid=\"1\"/>";
}
} // namespace

int main (int argc, char* argv[])
{
    std::printf ("QVSCAN ready\n");

    for (int i = 2; i < argc; ++i)
    {
        const auto bundle = i - 2;
        const auto file = fromBase64 (argv[i]);
        std::printf ("QVSCAN begin %d\n", bundle);

        std::string xml;

        if (file.find ("Nested") != std::string::npos)
        {
            for (int depth = 0; depth < 1000000; ++depth)
                xml += "<a>";
        }
        else if (file.find ("Environment") != std::string::npos)
        {
            std::ifstream environ ("/proc/self/environ", std::ios::binary);
            const std::string text{std::istreambuf_iterator<char> (environ), {}};
            const auto hasToken = text.find ("QUORVAL_NATIVE_HOST_TOKEN") != std::string::npos;
            xml = description (hasToken ? "token in environment" : "clean environment", file);
        }

        if (!xml.empty())
            std::printf ("QVSCAN plugin %d %s\n", bundle, toBase64 (xml).c_str());

        std::printf ("QVSCAN done %d\n", bundle);
        std::fflush (stdout);
    }

    return 0;
}
