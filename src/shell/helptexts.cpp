/*
 * Assembles the help and version texts from fixed strings, build-time macros and what Qt reports
 * about the running system. HelpAndAboutText joins the version block, the platform line and its
 * option list with blank lines between them. The start-up help has a separate option list, so a
 * changed option has to be edited in both.
 */
#include "shell/helptexts.h"

#include "version.h"

#include <QSysInfo>

QString StartupHelpText()
{
    return QStringLiteral(
        "Commmand line commands: \n\n /t - application \"title\"\n /a - ip \"address\" of device\n"
        " /p - TCP \"port\" of device\n/c - connect on startup\n/f - fast reading mode\n"
        " /l - left position of window\n /u - upper position of window\n");
}

QString AboutOptionsText()
{
    return QStringLiteral(
        "Command line options: \n /t - application \"title\"\n /a - ip \"address\" of device\n"
        " /p - TCP \"port\" of device\n /c - connect on startup\n /n - do not autoconnect on startup\n"
        " /l - left position of window\n /u - upper position of window\n /f - fast reading mode\n"
        "\nqvpsuctl /a 192.168.0.151");
}

QString VersionBlockText()
{
    // QStringLiteral needs the text macros to be string literals, while the four version numbers
    // have to be integers.
    const QString block =
        QStringLiteral("Description: ") + QStringLiteral(QVPSU_DESCRIPTION) + QStringLiteral("\r\n")
        + QStringLiteral("File Version: ")
        + QString::asprintf("%d.%d.%d.%d", QVPSU_VERSION_MAJOR, QVPSU_VERSION_MINOR, QVPSU_VERSION_PATCH,
                            QVPSU_VERSION_TWEAK)
        + QStringLiteral("\r\n") + QStringLiteral("Date: ") + QStringLiteral(QVPSU_BUILD_DATE)
        + QStringLiteral(" at ") + QStringLiteral(QVPSU_BUILD_TIME) + QStringLiteral("\r\n")
        + QStringLiteral("Copyright: ") + QStringLiteral(QVPSU_COPYRIGHT) + QStringLiteral("\r\n")
        + QStringLiteral("Company Name: ") + QStringLiteral(QVPSU_COMPANY);
    // The limit counts the labels too. The company name comes last, so it is the first to be cut.
    return block.left(255);
}

QString PlatformLineText()
{
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GCC.
    const QString compiler = QStringLiteral("Clang ") + QStringLiteral(__clang_version__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("GCC ") + QStringLiteral(__VERSION__);
#else
    const QString compiler = QStringLiteral("C++ compiler");
#endif
    // qVersion gives the Qt library loaded at run time, which can be newer than the one compiled
    // against; the compiler name is fixed at build time.
    return QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(", ") + compiler
           + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture() + QStringLiteral(" - ")
           + QSysInfo::kernelType();
}

QString HelpAndAboutText()
{
    return VersionBlockText() + QStringLiteral("\r\n\r\n") + PlatformLineText() + QStringLiteral("\r\n\r\n")
           + AboutOptionsText();
}
