/*
 * Packs a ParameterInfo into a JSON-style object and unpacks it again. The two functions share
 * nothing but the property names, so a field added or renamed in one needs the same change in the
 * other.
 */
#include "ParameterWire.h"

#include "WorkerProtocol.h"

namespace parameter_wire
{
juce::var write (const ParameterInfo& parameter)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("index", parameter.index);
    object->setProperty ("name", parameter.name);
    // Both doubles go through exactDouble and must be read back with readExactDouble, not with a
    // plain cast.
    object->setProperty ("value", workerprotocol::exactDouble (parameter.value));
    object->setProperty ("display", parameter.display);
    object->setProperty ("defaultValue", workerprotocol::exactDouble (parameter.defaultValue));
    object->setProperty ("steps", parameter.steps);
    object->setProperty ("discrete", parameter.discrete);
    object->setProperty ("boolean", parameter.boolean);
    object->setProperty ("automatable", parameter.automatable);
    object->setProperty ("label", parameter.label);
    // The var takes a counted reference to the object, which frees it with its last holder.
    return juce::var (object);
}

ParameterInfo read (const juce::var& object)
{
    // A missing integer, flag or text property reads as 0, false or empty instead of failing.
    ParameterInfo parameter;
    parameter.index = (int)object["index"];
    parameter.name = object["name"].toString();
    parameter.value = workerprotocol::readExactDouble (object["value"]);
    parameter.display = object["display"].toString();
    parameter.defaultValue = workerprotocol::readExactDouble (object["defaultValue"]);
    parameter.steps = (int)object["steps"];
    parameter.discrete = (bool)object["discrete"];
    parameter.boolean = (bool)object["boolean"];
    parameter.automatable = (bool)object["automatable"];
    parameter.label = object["label"].toString();
    return parameter;
}
} // namespace parameter_wire
