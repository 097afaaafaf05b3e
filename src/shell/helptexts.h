#pragma once

#include <QString>

// Texts that list the command-line options and describe this build.

QString StartupHelpText();   // the box shown for "/?"
QString AboutOptionsText();  // the option list inside the help-and-about box
QString VersionBlockText();  // description, version, build date, copyright, company
QString PlatformLineText();  // toolkit, compiler and target
QString HelpAndAboutText();  // the whole help-and-about box text

inline constexpr const char *ApplicationTitle = "Quilvo Orvane power supply controller";
