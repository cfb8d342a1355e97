// SPDX-License-Identifier: GPL-2.0-or-later
// Fills the printf-style formats that the interface texts are written in, with "%@" for any
// value shown as text. The formats come from the string tables, which a user may override,
// so every argument is converted to what its conversion expects: a wrong or missing argument
// gives a wrong text, never undefined behaviour.
//
// Understood: flags "-+ 0#", and "'" for a count grouped as countText() groups it, width, ".precision", length modifiers (h, hh, l, ll, q, z, j, t,
// L, ignored: the argument's type decides), conversions d i u x X o c f F e E g G s @ and
// "%%". Widths and precisions above 1,000 are cut to 1,000. An unknown conversion is copied
// as it stands; a conversion without an argument gives nothing.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <type_traits>

namespace quillion {

QString cfmt(const QString& format, const QVariantList& args);

// A count shown to the user ("100,101 Items", "and 99,990 more."), its digits grouped as the
// user's locale groups them. Every count the interface shows goes through it.
QString countText(qint64 count);
QString countText(quint64 count);
template <typename T>
  requires std::is_integral_v<T>
QString countText(T count) {
  if constexpr (std::is_signed_v<T>)
    return countText(static_cast<qint64>(count));
  else
    return countText(static_cast<quint64>(count));
}

namespace detail {
inline QVariant cfmtArg(const char* s) {
  return QString::fromUtf8(s);
}
inline QVariant cfmtArg(const QString& s) {
  return s;
}
template <typename T>
QVariant cfmtArg(const T& v) {
  return QVariant::fromValue(v);
}
}  // namespace detail

template <typename... Args>
QString cfmt(const QString& format, const Args&... args) {
  return cfmt(format, QVariantList{detail::cfmtArg(args)...});
}

}  // namespace quillion
