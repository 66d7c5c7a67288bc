#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <variant>

namespace bridge::commands
{
/*  A command's reply: an object the reply writer turns into JSON (most
    commands; a juce::var converts to one as it is), or the reply's JSON bytes
    already written, as the audio commands write theirs straight from the
    processed buffers.
*/
class Reply
{
public:
    Reply (juce::var object) : content (std::move (object)) {}

    static Reply fromJson (std::string json)
    {
        Reply reply{juce::var()};
        reply.content = std::move (json);
        return reply;
    }

    bool isJson() const noexcept { return content.index() == 1; }
    const std::string& getJson() const { return std::get<1> (content); }
    std::string& getJson() { return std::get<1> (content); }
    const juce::var& getObject() const { return std::get<0> (content); }

private:
    std::variant<juce::var, std::string> content;
};
} // namespace bridge::commands
