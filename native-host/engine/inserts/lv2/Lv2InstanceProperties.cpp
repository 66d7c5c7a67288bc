#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/atom/atom.h>
// JUCE's copy of the LV2 headers comes first on the include path; its atom
// helpers trip a warning that the system's copy would not.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>

void Lv2PluginInstance::appendPropertyChanges (LV2_Atom_Sequence* sequence, uint32_t capacity)
{
    for (auto* parameter : propertyParameters)
    {
        if (!parameter->takeChanged())
            continue;

        parameter->sentThisRun = true;

        // patch:Set { patch:property <property>; patch:value <number> }.
        struct alignas (8) SetMessage
        {
            LV2_Atom_Event event;
            LV2_Atom_Object_Body object;
            LV2_Atom_Property_Body propertyKey;
            uint32_t property, pad;
            LV2_Atom_Property_Body valueKey;
            union
            {
                float f;
                double d;
                int32_t i;
                int64_t l;
            } value;
        } message{};

        const auto number = parameter->getPortValue();
        const auto type = parameter->getValueType();
        message.event.time.frames = 0;
        message.event.body.type = atomObject;
        message.event.body.size = (uint32_t)(sizeof (SetMessage) - sizeof (LV2_Atom_Event));
        message.object.otype = patchSet;
        message.propertyKey.key = patchProperty;
        message.propertyKey.value = {sizeof (uint32_t), atomUrid};
        message.property = parameter->getProperty();
        message.valueKey.key = patchValue;

        if (type == atomDouble)
            message.value.d = number, message.valueKey.value = {sizeof (double), type};
        else if (type == atomLong)
            message.value.l = (int64_t)std::llround (number),
            message.valueKey.value = {sizeof (int64_t), type};
        else if (type == atomInt || type == atomBool)
            message.value.i = (int32_t)std::lround (number),
            message.valueKey.value = {sizeof (int32_t), type};
        else
            message.value.f = number, message.valueKey.value = {sizeof (float), atomFloat};

        if (lv2_atom_sequence_append_event (sequence, capacity, &message.event) == nullptr)
        {
            parameter->markChanged(); // no room this block: the next one
            return;
        }
    }
}

void Lv2PluginInstance::readPropertyNotifications (const LV2_Atom_Sequence* sequence)
{
    for (auto* event = lv2_atom_sequence_begin (&sequence->body);
         !lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
         event = lv2_atom_sequence_next (event))
    {
        if (event->body.type != atomObject && event->body.type != atomBlank)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;

        for (auto* item = lv2_atom_object_begin (&object->body);
             !lv2_atom_object_is_end (&object->body, object->atom.size, item);
             item = lv2_atom_object_next (item))
        {
            if (item->key == patchProperty)
                property = &item->value;
            else if (item->key == patchValue)
                value = &item->value;
        }

        if (property == nullptr || value == nullptr || property->type != atomUrid)
            continue;

        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
        const auto* body = LV2_ATOM_BODY_CONST (value);
        const auto read = lv2_atoms::readNumber (numberTypes(), value->type, value->size, body);

        if (!read.has_value())
            continue;

        const auto number = *read;

        // The plug-in's own change (its UI, a preset): the host follows it,
        // unless the host has a newer value on its way. A report in the run
        // that took the host's value is no change of the plug-in's own: it
        // may be written before the plug-in reads its input (eg-sampler
        // reports the gain a restore gave it so), and would undo the value.
        for (auto* parameter : propertyParameters)
            if (parameter->getProperty() != urid || parameter->sentThisRun)
                continue;
            else if (!parameter->takeChanged())
                parameter->setPortValue (number);
            else
                parameter->markChanged();
    }
}
#endif
