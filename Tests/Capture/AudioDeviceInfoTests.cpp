#include "AudioDeviceInfo.h"
#include "FakeAudioServer.h"

#include <gtest/gtest.h>

namespace {

using DictationMicSelector::fourCC;

TEST(AudioDeviceInfo, TransportNames) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0, "unknown"},
        {fourCC('b', 'l', 't', 'n'), "built-in"},
        {fourCC('v', 'i', 'r', 't'), "virtual"},
        {fourCC('u', 's', 'b', ' '), "usb"},
        {fourCC('c', 'c', 'w', 'l'), "continuity-wireless"},
        {fourCC('a', 'b', 'c', 'd'), "abcd"},
        {0x61620063u, "1633812579"},  // a non-printable byte
    };
    for (const Case& c : cases) EXPECT_EQ(AudioDeviceInfo::transportName(c.code), QString::fromLatin1(c.name));
}

TEST(AudioDeviceInfo, TransportFromDeviceProperties) {
    struct Case {
        const char* bus;
        const char* api;
        const char* formFactor;
        const char* profile;
        const char* name;
    };
    const Case cases[] = {
        {"usb", "alsa", "", "analog-stereo", "usb"},
        {"bluetooth", "bluez", "headset", "", "bluetooth"},
        {"", "bluez", "", "", "bluetooth"},
        {"pci", "alsa", "internal", "analog-stereo", "built-in"},
        {"pci", "alsa", "", "hdmi-stereo", "hdmi"},
        {"pci", "alsa", "", "analog-stereo", "pci"},
        {"", "", "", "", "virtual"},
        {"", "alsa", "", "", "unknown"},
    };
    for (const Case& c : cases) {
        AudioDeviceRecord r;
        r.bus = QString::fromLatin1(c.bus);
        r.api = QString::fromLatin1(c.api);
        r.formFactor = QString::fromLatin1(c.formFactor);
        r.profileName = QString::fromLatin1(c.profile);
        EXPECT_EQ(AudioDeviceInfo::transportName(DictationMicSelector::transportOf(r)), QString::fromLatin1(c.name))
            << c.bus << "/" << c.api;
    }
}

TEST(AudioDeviceInfo, JournalFields) {
    const AudioDeviceSnapshot bare{QString(), QString(), fourCC('u', 's', 'b', ' '), std::nullopt};
    EXPECT_EQ(AudioDeviceInfo::journalFields(QStringLiteral("in"), bare),
              (QJsonObject{{QStringLiteral("inTransport"), QStringLiteral("usb")}}));
    EXPECT_TRUE(AudioDeviceInfo::journalFields(QStringLiteral("in"), std::nullopt).isEmpty());

    const AudioDeviceSnapshot full{QStringLiteral("Headset"), QStringLiteral("alsa_input.usb"), 0, 44099.5};
    EXPECT_EQ(AudioDeviceInfo::journalFields(QStringLiteral("out"), full),
              (QJsonObject{{QStringLiteral("outTransport"), QStringLiteral("unknown")},
                           {QStringLiteral("outName"), QStringLiteral("Headset")},
                           {QStringLiteral("outUID"), QStringLiteral("alsa_input.usb")},
                           {QStringLiteral("outRate"), 44100}}));
    const AudioDeviceSnapshot zeroRate{QStringLiteral("X"), QString(), 0, 0.0};
    EXPECT_FALSE(AudioDeviceInfo::journalFields(QStringLiteral("in"), zeroRate).contains(QStringLiteral("inRate")));
}

TEST(AudioDeviceInfo, StartFields) {
    EXPECT_EQ(AudioDeviceInfo::startFields(std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("12")),
              (QJsonObject{{QStringLiteral("build"), QStringLiteral("12")}}));
    const AudioDeviceSnapshot in{QStringLiteral("Mic"), QString(), 0, 48000.0};
    const QJsonObject fields = AudioDeviceInfo::startFields(in, std::nullopt, QStringLiteral("48000Hz 1ch"),
                                                            QString(), std::nullopt);
    EXPECT_EQ(fields, (QJsonObject{{QStringLiteral("inTransport"), QStringLiteral("unknown")},
                                   {QStringLiteral("inName"), QStringLiteral("Mic")},
                                   {QStringLiteral("inRate"), 48000},
                                   {QStringLiteral("micTapFormat"), QStringLiteral("48000Hz 1ch")}}));
}

TEST(AudioDeviceInfo, DefaultsFromTheDeviceLayer) {
    FakeAudioServer server;
    const auto defaults = AudioDeviceInfo::currentDefaults(server);
    ASSERT_TRUE(defaults.input && defaults.output);
    EXPECT_EQ(defaults.input->uid, QStringLiteral("fake.mic"));
    EXPECT_EQ(defaults.input->name, QStringLiteral("Fake Mic"));
    EXPECT_EQ(defaults.input->sampleRate, 48000.0);
    EXPECT_EQ(defaults.output->uid, QStringLiteral("fake.out"));
    const auto input = AudioDeviceInfo::defaultDevice(AudioDeviceInfo::DefaultDevice::Input, server);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->id, DictationMicSelector::sourceID(3));
    EXPECT_EQ(AudioDeviceInfo::nominalSampleRate(input->id, server), 48000.0);
    EXPECT_FALSE(AudioDeviceInfo::nominalSampleRate(0, server));

    const auto devices = DictationMicSelector::installedDevices(server);
    EXPECT_FALSE(DictationMicSelector::device(std::nullopt, devices));
    const auto sink = DictationMicSelector::device(DictationMicSelector::sinkID(1), devices);
    ASSERT_TRUE(sink);
    EXPECT_FALSE(sink->hasInput);
    EXPECT_EQ(sink->uid, QStringLiteral("fake.out"));
}

}  // namespace
