#include "DictationMicSelector.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using namespace DictationMicSelector;

const Device headsetIn{1, s("bluez_input.AA_BB_CC_DD_EE_FF.0"), s("Headset"), transportBluetooth, true};
const Device headsetOut{sinkID(4), s("bluez_output.AA_BB_CC_DD_EE_FF.1"), s("Headset"), transportBluetooth, false};
const Device otherHeadsetOut{sinkID(5), s("bluez_output.11_22_33_44_55_66.1"), s("Other"), transportBluetooth, false};
const Device builtInMic{2, s("alsa_input.pci-0000_00_1f.3.analog-stereo"), s("Built-in Mic"), transportBuiltIn, true};
const Device builtInMonitor{3, s("alsa_output.pci.analog-stereo.monitor"), s("Monitor"), transportBuiltIn, false};
const Device speakers{sinkID(6), s("alsa_output.pci.analog-stereo"), s("Speakers"), transportBuiltIn, false};
const Device usbMic{7, s("alsa_input.usb-mic"), s("USB Mic"), fourCC('u', 's', 'b', ' '), true};

TEST(DictationMicChoice, Choose) {
    struct Case {
        const char* what;
        Policy policy;
        std::optional<Device> input, output;
        std::vector<Device> devices;
        Choice expected;
    };
    const std::vector<Device> all{headsetIn, builtInMonitor, builtInMic, headsetOut, speakers};
    const Choice builtIn = Choice::builtIn(builtInMic.id, builtInMic.name);
    const Case cases[] = {
        {"policy system", Policy::System, headsetIn, headsetOut, all, Choice::systemDefault()},
        {"one headset by address", Policy::Auto, headsetIn, headsetOut, all, builtIn},
        {"bluetooth input, wired output", Policy::Auto, headsetIn, speakers, all, Choice::systemDefault()},
        {"two different headsets", Policy::Auto, headsetIn, otherHeadsetOut, all, Choice::systemDefault()},
        {"same device id", Policy::Auto, headsetIn, headsetIn, all, builtIn},
        {"no built-in microphone, monitor skipped", Policy::Auto, headsetIn, headsetOut,
         {headsetIn, builtInMonitor, headsetOut}, Choice::systemDefault()},
        {"usb input", Policy::Auto, usbMic, headsetOut, all, Choice::systemDefault()},
        {"no default input", Policy::Auto, std::nullopt, headsetOut, all, Choice::systemDefault()},
        {"no default output", Policy::Auto, headsetIn, std::nullopt, all, Choice::systemDefault()},
    };
    for (const Case& c : cases) EXPECT_EQ(choose(c.policy, c.input, c.output, c.devices), c.expected) << c.what;
}

TEST(DictationMicChoice, SameRig) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"headset:input", "headset:output", true},
        {"headset:input", "headset", true},
        {"headset:input", "other:output", false},
        {"bluez_source.AA_BB_CC_DD_EE_FF.handsfree_head_unit", "bluez_sink.aa_bb_cc_dd_ee_ff.a2dp_sink", true},
        {"bluez_input.AA:BB:CC:DD:EE:FF", "bluez_output.AA_BB_CC_DD_EE_00.1", false},
        {"alsa_input.a", "alsa_output.a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameRig(s(c.a), s(c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(DictationMicChoice, PolicyFromDefaults) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        std::optional<QVariant> stored;
        Policy expected;
    };
    const Case cases[] = {{std::nullopt, Policy::Auto}, {QVariant(s("system")), Policy::System},
                          {QVariant(s("auto")), Policy::Auto}, {QVariant(s("Auto")), Policy::Auto},
                          {QVariant(s("System")), Policy::Auto}, {QVariant(true), Policy::Auto}};
    for (const Case& c : cases) {
        if (c.stored)
            defaults.set(s("dictationMicPolicy"), *c.stored);
        else
            defaults.remove(s("dictationMicPolicy"));
        EXPECT_EQ(currentPolicy(defaults), c.expected) << (c.stored ? c.stored->toString().toStdString() : "absent");
    }
}

}  // namespace
