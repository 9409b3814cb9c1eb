#include "OneShotDispatch.h"

#include "LaunchMode.h"
#include "StoreKeyJob.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace OneShotDispatch {

std::optional<int> run(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!LaunchMode::isOneShot(arguments)) return std::nullopt;

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("quillory"));
    QCoreApplication::setApplicationName(QStringLiteral("com.quillory.app"));

    QFile input;
    QFile output;
    QFile errors;
    if (!input.open(stdin, QIODevice::ReadOnly) || !output.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !errors.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return 1;
    }
    // The key job runs before any other: it always ends the process.
    if (arguments.contains(QStringLiteral("-storeKey"))) return StoreKeyJob::run(arguments, input, output, errors);

    // The other jobs arrive with their subsystems; until then the launch fails
    // plainly rather than starting anything.
    for (const QString& flag : LaunchMode::oneShotFlags()) {
        if (arguments.contains(flag)) {
            errors.write(flag.toUtf8() + ": this job is not available in this build\n");
            break;
        }
    }
    return 1;
}

}  // namespace OneShotDispatch
