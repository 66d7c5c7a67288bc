#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*  Which web pages may use the bridge. Browsers send "Origin" with every
    request a page makes; programs do not. Nothing is allowed until the user
    lists origins (QUORVAL_NATIVE_HOST_ORIGINS, or an "origins=" line in
    native-host-settings.txt beside the token file). A request from a page
    must also name the bridge itself as its Host, so a name that a DNS server
    rebinds to 127.0.0.1 cannot reach it from a page of that name.
*/
namespace bridge
{
// Entries separated by commas or white space; only http:// and https://
// origins (scheme, host, optional port, nothing after) count, compared in
// lower case and without a trailing slash. "null" (files, sandboxed frames)
// never counts: any page can make its origin null.
std::vector<std::string> parseOriginList (std::string_view text);

// The settings file's name beside the token file.
juce::File getSettingsFile();

// The variable when it is set, else the settings file's "origins=" line (the
// file read with the token file's safety rules); empty: no browser access.
std::vector<std::string> loadAllowedOrigins();

// The values of the header lines called name (any letter case), trimmed,
// in order; the request line is not a header.
std::vector<std::string> findHeaderValues (const char* header, std::size_t size, std::string_view name);
std::optional<std::string> findHeaderValue (const char* header, std::size_t size, std::string_view name);

// True when a comma-separated header value holds token (any letter case).
bool headerListContains (std::string_view value, std::string_view token);

enum class BrowserVerdict
{
    notBrowser,     // no Origin: a program, served as always
    allowed,        // a listed origin, addressing the bridge by its own name
    unlistedOrigin, // served as if no page had asked: no CORS headers
    wrongHost       // a page addressing the bridge by another name: refused
};

BrowserVerdict judgeBrowser (const char* header, std::size_t size, const std::vector<std::string>& origins,
                             int port);

// The response to a CORS preflight (OPTIONS /v1/command) from a listed
// origin: 204 with the allowed method and headers, and the private-network
// answer when the browser asks for it.
std::string buildPreflightResponse (const std::string& origin, bool privateNetworkAsked);

// A request line "OPTIONS /v1/command ..." with a complete header block.
bool isPreflightRoute (const char* data, std::size_t size) noexcept;

// A response with "Access-Control-Allow-Origin: origin" and "Vary: Origin"
// added after its status line.
juce::MemoryBlock withAllowedOrigin (const juce::MemoryBlock& response, const std::string& origin);

// A complete JSON error response with the given status, for statuses the
// command path does not use (403, 426, 503).
std::string buildErrorResponse (int status, const std::string& message, const std::string& extraHeaders = {});
} // namespace bridge
