/*
 * Builds three family lists from Qt's font database, each derived from the one before: the
 * fixed-pitch list filters the installed one, and the proportional list is what remains. Each sits
 * in a function-local static, so it is initialised once even with several threads calling, and the
 * returned references stay valid for the rest of the run. The first call needs the GUI application
 * to exist, as QFontDatabase does.
 */
#include "Quorl/Look/Widgets/FontFamilies.hpp"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>

namespace quorl::FontFamilies {

const std::vector<std::string>& installed() {
  static const std::vector<std::string> families = [] {
    std::vector<std::string> result;
    for (const QString& family : QFontDatabase::families()) {
      if (!family.startsWith(QLatin1Char('.'))) result.push_back(family.toStdString());
    }
    return result;
  }();
  return families;
}

const std::vector<std::string>& monospaced() {
  static const std::vector<std::string> families = [] {
    std::vector<std::string> result;
    for (const std::string& family : installed()) {
      if (QFontDatabase::isFixedPitch(QString::fromStdString(family))) result.push_back(family);
    }
    return result;
  }();
  return families;
}

const std::vector<std::string>& proportional() {
  static const std::vector<std::string> families = [] {
    std::vector<std::string> result;
    const std::vector<std::string>& fixed = monospaced();
    // Searches the fixed list once per family, which is acceptable because it happens a single
    // time.
    std::ranges::copy_if(installed(), std::back_inserter(result), [&](const std::string& family) {
      return std::ranges::find(fixed, family) == fixed.end();
    });
    return result;
  }();
  return families;
}

} // namespace quorl::FontFamilies
