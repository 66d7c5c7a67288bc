/*
 * Decides whether a web page may use the bridge and writes the HTTP headers that tell the browser
 * so. Allowed origins come from an environment variable or a settings file, and parseOriginList
 * brings them to one normal form. judgeBrowser brings the request's Origin to that form before
 * looking it up, so the two normalisations must stay alike. The response helpers write the origin
 * they are given and do not consult the list, so the verdict has to come first.
 */
#include "BrowserAccess.h"

#include "AccessToken.h"
#include "BridgeRequest.h"

#include <algorithm>
#include <cstring>

namespace bridge
{
namespace
{
std::string lowerCase (std::string_view text)
{
    std::string out (text);

    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');

    return out;
}

std::string_view trim (std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);

    // A CR is removed at the back only, where a line cut at a bare LF would leave one.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix (1);

    return text;
}

// Expects text already in lower case; a capital letter in the scheme or host makes it fail. It
// checks the characters used, not whether the host or port makes sense.
bool isOriginForm (const std::string& origin)
{
    std::string_view rest (origin);

    if (rest.rfind ("http://", 0) == 0)
        rest.remove_prefix (7);
    else if (rest.rfind ("https://", 0) == 0)
        rest.remove_prefix (8);
    else
        return false;

    if (rest.empty())
        return false;

    // A host (or [IPv6]) and an optional port: no path, query, user or space.
    return std::all_of (rest.begin(), rest.end(),
                        [] (char c)
                        {
                            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                   c == ':' || c == '[' || c == ']';
                        });
}

// A status not listed here is sent as 404, so a new code needs its own case.
std::string statusLine (int status)
{
    switch (status)
    {
    case 204:
        return "204 No Content";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    case 403:
        return "403 Forbidden";
    case 426:
        return "426 Upgrade Required";
    case 503:
        return "503 Service Unavailable";
    default:
        return "404 Not Found";
    }
}
} // namespace

std::vector<std::string> parseOriginList (std::string_view text)
{
    std::vector<std::string> origins;
    std::size_t i = 0;

    while (i < text.size())
    {
        // Every separator ends an entry, so a comma followed by a space also yields an empty one,
        // which isOriginForm drops.
        const auto end = text.find_first_of (", \t\r\n", i);
        const auto entry = text.substr (i, end == std::string_view::npos ? std::string_view::npos : end - i);
        i = end == std::string_view::npos ? text.size() : end + 1;
        auto origin = lowerCase (entry);

        // An Origin header carries no path, so an entry written with a slash at its end would
        // otherwise never match.
        while (!origin.empty() && origin.back() == '/')
            origin.pop_back();

        if (isOriginForm (origin) && std::find (origins.begin(), origins.end(), origin) == origins.end())
            origins.push_back (origin);
    }

    return origins;
}

juce::File getSettingsFile()
{
    return getTokenFile().getSiblingFile ("native-host-settings.txt");
}

std::vector<std::string> loadAllowedOrigins()
{
    const auto variable = juce::SystemStats::getEnvironmentVariable ("QUORVAL_NATIVE_HOST_ORIGINS", {});

    // A variable that is not blank replaces the settings file altogether, even when none of its
    // entries is a valid origin and the list ends up empty.
    if (variable.trim().isNotEmpty())
        return parseOriginList (variable.toStdString());

    // Another user who could write this file could let pages in: it is read
    // only when the token file's rules would accept it.
    const auto read = readTokenFile (getSettingsFile());

    if (!read.exists || read.problem.isNotEmpty())
        return {};

    juce::StringArray lines;
    lines.addLines (read.text);

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        // The first line with this key decides, and later ones are ignored. A line that is just
        // the word, without an equals sign, also matches and gives an empty list.
        if (trimmed.upToFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase ("origins"))
            return parseOriginList (trimmed.fromFirstOccurrenceOf ("=", false, false).toStdString());
    }

    return {};
}

std::vector<std::string> findHeaderValues (const char* header, std::size_t size, std::string_view name)
{
    std::vector<std::string> values;
    const std::string_view text (header, size);
    // Starting at the first line break skips the request line, which is not a header.
    auto lineStart = text.find ("\r\n");

    while (lineStart != std::string_view::npos)
    {
        lineStart += 2;
        const auto lineEnd = text.find ("\r\n", lineStart);
        const auto line = text.substr (lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                    : lineEnd - lineStart);
        const auto colon = line.find (':');

        // The colon must directly follow the name, so a space before it prevents a match.
        // Comparing the position first also avoids lowering the case of most lines that cannot
        // match.
        if (colon == name.size() && lowerCase (line.substr (0, colon)) == lowerCase (name))
            values.emplace_back (trim (line.substr (colon + 1)));

        // On the last line this is npos, which ends the loop.
        lineStart = lineEnd;
    }

    return values;
}

std::optional<std::string> findHeaderValue (const char* header, std::size_t size, std::string_view name)
{
    auto values = findHeaderValues (header, size, name);

    if (values.empty())
        return std::nullopt;

    return values.front();
}

bool headerListContains (std::string_view value, std::string_view token)
{
    const auto wanted = lowerCase (token);
    std::size_t i = 0;

    while (i <= value.size())
    {
        // Without a further comma, find returns npos and min turns it into the end of the text.
        // For "keep-alive, Upgrade" the items are bytes 0 to 9 and 11 to 18; i then becomes 20,
        // past the size of 19, and the loop ends.
        const auto end = std::min (value.find (',', i), value.size());

        if (lowerCase (trim (value.substr (i, end - i))) == wanted)
            return true;

        i = end + 1;
    }

    return false;
}

BrowserVerdict judgeBrowser (const char* header, std::size_t size, const std::vector<std::string>& origins,
                             int port)
{
    // The absence of an Origin says nothing about the token, which isAuthorized checks separately.
    const auto origin = findHeaderValue (header, size, "Origin");

    if (!origin.has_value())
        return BrowserVerdict::notBrowser;

    const auto host = lowerCase (findHeaderValue (header, size, "Host").value_or (""));
    const auto portText = ":" + std::to_string (port);

    // A page whose own domain name resolves to this machine still sends that name as Host, so only
    // the loopback names with the bridge's port pass. A missing Host is read as empty and fails
    // too. This comes before the origin lookup, so a listed origin does not make up for a wrong
    // host.
    if (host != "127.0.0.1" + portText && host != "localhost" + portText)
        return BrowserVerdict::wrongHost;

    auto name = lowerCase (*origin);

    while (!name.empty() && name.back() == '/')
        name.pop_back();

    return std::find (origins.begin(), origins.end(), name) != origins.end() ? BrowserVerdict::allowed
                                                                             : BrowserVerdict::unlistedOrigin;
}

bool isPreflightRoute (const char* data, std::size_t size) noexcept
{
    static constexpr char route[] = "OPTIONS /v1/command ";
    constexpr auto length = sizeof (route) - 1;
    return size >= length && std::memcmp (data, route, length) == 0 && findHeaderTerminator (data, size) >= 0;
}

std::string buildPreflightResponse (const std::string& origin, bool privateNetworkAsked)
{
    // The reply names one origin, not a wildcard, so Vary tells caches not to reuse it for
    // another.
    std::string response = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + origin +
                           "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: POST\r\n"
                           "Access-Control-Allow-Headers: authorization, content-type\r\n"
                           "Access-Control-Max-Age: 600\r\n";

    if (privateNetworkAsked)
        response += "Access-Control-Allow-Private-Network: true\r\n";

    response += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return response;
}

juce::MemoryBlock withAllowedOrigin (const juce::MemoryBlock& response, const std::string& origin)
{
    const std::string_view text (static_cast<const char*> (response.getData()), response.getSize());
    const auto lineEnd = text.find ("\r\n");

    if (lineEnd == std::string_view::npos)
        return response;

    // The new lines go directly after the status line. The body is untouched, so the
    // Content-Length already in the response stays right.
    std::string out (text.substr (0, lineEnd + 2));
    out += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    out.append (text.substr (lineEnd + 2));
    return juce::MemoryBlock (out.data(), out.size());
}

std::string buildErrorResponse (int status, const std::string& message, const std::string& extraHeaders)
{
    const auto body = serialiseReply (makeErrorObject (message)).toStdString();
    // extraHeaders is inserted between complete lines, so each header in it must end with its own
    // CR LF. The length is taken from the UTF-8 bytes of the body, not its characters.
    return "HTTP/1.1 " + statusLine (status) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n" + extraHeaders +
           "Content-Length: " + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
} // namespace bridge
