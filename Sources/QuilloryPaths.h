#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>
#include <optional>

// Where things live on disk. Every member is computed anew from the settings,
// the process arguments and the file system; none creates a folder.
namespace QuilloryPaths {

// The notes library: "contextRoot", else "QuilloryDev" in the home folder with
// "-devRoot", else defaultRoot().
QString root();
QString root(const Settings& settings, const QStringList& arguments);
// "Quillory" inside the one Obsidian vault of the owner, else "Quillory" in
// the documents folder.
QString defaultRoot();
QString callsDir();
// "audioRoot", else $XDG_DATA_HOME/Quillory/Audio.
QString audioDir();
QString audioDir(const Settings& settings);
QString rawTranscriptDir();
QString voiceGalleryURL();

// The recording a note's `audio` value names: a value holding "/" is taken
// under the library root, any other in the recordings folder. A value that
// would leave both folders (".." steps, a leading "/") names no file.
std::optional<QString> audioURL(const QString& audioValue, const QString& root);
QString rawTranscriptURL(const QString& audioName);

// Creates the folder, writes and removes a probe file; the reason on failure.
std::optional<QString> probeWritable(const QString& folder);

// A file or folder the program ships, by its path under share/: the first
// that exists in the share/ folders of the program's own folder and the four
// above it (<prefix>/bin next to <prefix>/share when installed, the build
// tree's share/ above its executables). Empty when none has it.
QString resource(const QString& underShare);

// Home-relative platform folders (XDG).
QString homeDir();
QString dataHome();    // $XDG_DATA_HOME, default ~/.local/share
QString configHome();  // $XDG_CONFIG_HOME, default ~/.config
QString documentsDir();

}  // namespace QuilloryPaths

// The configuration folder "com.quillory.app" (journal, dictation files, logs).
namespace QuilloryConfigDir {
QString path();
}
