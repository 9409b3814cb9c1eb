#include "LaunchMode.h"
#include "Owner.h"
#include "QuilloryPaths.h"
#include "TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QByteArray vaultsJson(const QStringList& paths) {
    QByteArray json = "{\"vaults\":{";
    for (int i = 0; i < paths.size(); ++i) {
        if (i) json += ',';
        json += "\"v" + QByteArray::number(i) + "\":{\"path\":\"" + paths[i].toUtf8() + "\",\"ts\":1}";
    }
    return json + "}}";
}

TEST(QuilloryPaths, LibraryRootRules) {
    TempHome home;
    const Settings settings = Settings::standard();
    const QString h = home.path();

    // No setting, no vault: the documents folder.
    EXPECT_EQ(QuilloryPaths::root(settings, {}), home.documents() + "/Quillory");

    // One vault (with .obsidian) and one folder without.
    home.write("Vaults/Work/.obsidian/app.json", "{}");
    QDir().mkpath(h + "/Vaults/Plain");
    home.write(".config/obsidian/obsidian.json", vaultsJson({h + "/Vaults/Work", h + "/Vaults/Plain"}));
    EXPECT_EQ(QuilloryPaths::root(settings, {}), h + "/Vaults/Work/Quillory");

    // Two vaults: no preference, so the documents folder.
    home.write("Vaults/Home/.obsidian", "");
    home.write(".config/obsidian/obsidian.json", vaultsJson({h + "/Vaults/Work", h + "/Vaults/Home"}));
    EXPECT_EQ(QuilloryPaths::root(settings, {}), home.documents() + "/Quillory");

    // -devRoot, then contextRoot with a tilde wins over it; an empty one is ignored.
    EXPECT_EQ(QuilloryPaths::root(settings, {"quillory", "-devRoot"}), h + "/QuilloryDev");
    settings.set("contextRoot", QString());
    EXPECT_EQ(QuilloryPaths::root(settings, {"quillory", "-devRoot"}), h + "/QuilloryDev");
    settings.set("contextRoot", "~/Notes");
    EXPECT_EQ(QuilloryPaths::root(settings, {"quillory", "-devRoot"}), h + "/Notes");
}

TEST(QuilloryPaths, RecordingLocations) {
    TempHome home;
    const QString h = home.path();
    EXPECT_EQ(QuilloryPaths::audioDir(), home.dataHome() + "/Quillory/Audio");
    EXPECT_EQ(QuilloryPaths::rawTranscriptDir(), home.dataHome() + "/Quillory/Transcripts");
    EXPECT_EQ(QuilloryPaths::voiceGalleryURL(), home.dataHome() + "/Quillory/voice-gallery.json");
    EXPECT_EQ(QuilloryPaths::rawTranscriptURL("Calls/x/2025-03-04_0910-ABCD1234.m4a"),
              home.dataHome() + "/Quillory/Transcripts/2025-03-04_0910-ABCD1234.raw.md");
    EXPECT_EQ(QuilloryPaths::rawTranscriptURL("x"), home.dataHome() + "/Quillory/Transcripts/x.raw.md");

    Settings::standard().set("audioRoot", "~/Rec");
    EXPECT_EQ(QuilloryPaths::audioDir(), h + "/Rec");
    EXPECT_FALSE(QuilloryPaths::probeWritable(h + "/Rec/new"));
    EXPECT_FALSE(QFileInfo::exists(h + "/Rec/new/.quillory-write-probe"));
}

TEST(QuilloryPaths, AudioValuesStayInsideTheLibraryOrRecordings) {
    TempHome home;
    const QString root = home.path() + "/Lib";
    const QString audio = home.dataHome() + "/Quillory/Audio";
    struct Case {
        const char* value;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"a.m4a", audio + "/a.m4a"},
        {"Audio/a.m4a", root + "/Audio/a.m4a"},
        {"/Audio/a.m4a", root + "/Audio/a.m4a"},
        {"../../.ssh/id_rsa", std::nullopt},
        {"Calls/../../secret.txt", std::nullopt},
        {"..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuilloryPaths::audioURL(QString::fromUtf8(c.value), root), c.expected) << c.value;
    }
}

TEST(LaunchMode, ClassifiesArguments) {
    struct Case {
        QStringList args;
        bool deepLink, oneShot, principal;
    };
    const Case cases[] = {
        {{"quillory", "-showSettings", "ai"}, true, false, false},
        {{"quillory", "-voiceBench", "/tmp/lib"}, false, true, false},
        {{"quillory", "-showsettings"}, false, false, true},
        {{"quillory", "-devRoot"}, false, false, true},
        {{"quillory", "-showHUD", "-storeKey"}, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaunchMode::isDeepLink(c.args), c.deepLink) << c.args.join(' ').toStdString();
        EXPECT_EQ(LaunchMode::isOneShot(c.args), c.oneShot) << c.args.join(' ').toStdString();
        EXPECT_EQ(LaunchMode::isPrincipalApp(c.args, false), c.principal) << c.args.join(' ').toStdString();
        EXPECT_FALSE(LaunchMode::isPrincipalApp(c.args, true));
    }
    EXPECT_EQ(LaunchMode::oneShotFlags().size(), 19);
    EXPECT_EQ(LaunchMode::deepLinkFlags().size(), 6);
    EXPECT_TRUE(LaunchMode::isTestRun());
}

TEST(Owner, FirstNameOfTheFullName) {
    EXPECT_EQ(Owner::firstName("  Ada Lovelace"), "Ada");
    EXPECT_EQ(Owner::firstName(""), "Owner");
    EXPECT_EQ(Owner::firstName("   "), "Owner");
    EXPECT_EQ(Owner::firstName("Ada\tLovelace"), "Ada\tLovelace");
    EXPECT_FALSE(Owner::name().isEmpty());
}

}  // namespace

#include "Brand.h"

namespace {
TEST(Brand, Colours) {
    EXPECT_EQ(Brand::accent().name(), "#0a5c4a");
    EXPECT_EQ(Brand::accentSoft().name(), "#e8f2ef");
    EXPECT_EQ(Brand::accent().alpha(), 255);
}
}  // namespace
