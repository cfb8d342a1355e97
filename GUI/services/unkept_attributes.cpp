// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/unkept_attributes.h"

#include <QDir>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"

namespace quillion {

// Each attribute's text comes from GU_UnkeptAttributeText and is decoded from the local 8-bit
// encoding. The texts are joined with "; ", and an empty list gives "".
QString unkeptAttributesText(const std::vector<GU_UnkeptAttribute>& unkept) {
  QStringList parts;
  for (const GU_UnkeptAttribute& a : unkept)
    parts << QString::fromLocal8Bit(GU_UnkeptAttributeText(a.name.c_str(), a.systemError));
  return parts.join(QStringLiteral("; "));
}

QStringList unkeptAttributeLines(const std::string& path,
                                 const std::vector<GU_UnkeptAttribute>& unkept) {
  // No line when every attribute was kept, which is what lets alertUnkeptAttributes show nothing.
  if (unkept.empty()) return {};
  // The path is shown with the platform's separators.
  return {cfmt(Msg::gui(QStringLiteral("File Attributes Not Kept")),
               QDir::toNativeSeparators(QString::fromStdString(path)), unkeptAttributesText(unkept))};
}

void alertUnkeptAttributes(SheetHost& sheets, const std::string& path,
                           const std::vector<GU_UnkeptAttribute>& unkept) {
  const QStringList lines = unkeptAttributeLines(path, unkept);
  // The alert's answer is ignored; the lines are joined with newlines.
  if (!lines.isEmpty())
    (void)sheets.alert(QStringLiteral("Attributes Not Kept"), lines.join(QLatin1Char('\n')));
}

}  // namespace quillion
