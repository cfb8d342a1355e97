// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/web_pages.h"

#include <array>

#include "framework/defaults.h"

namespace quillion {

namespace {

// The menu's pages, in menu order. Each builtIn comes from a build-time macro.
constexpr std::array kWebPages{
    WebPage{"showZEBHomePage:", "Maker Home Page", "Web Page Maker Home",
            QUILLION_WEB_PAGE_MAKER_HOME},
    WebPage{"showVUKHomePage:", "Product Home Page", "Web Page Product Home",
            QUILLION_WEB_PAGE_PRODUCT_HOME},
    WebPage{"showZEBFAQPage:", "FAQ Page", "Web Page FAQ", QUILLION_WEB_PAGE_FAQ},
    WebPage{"showSoftwareUpdatePage:", "Software Update Page", "Web Page Software Update",
            QUILLION_WEB_PAGE_SOFTWARE_UPDATE},
    WebPage{"showTechSupportPage:", "Technical Support Page", "Web Page Technical Support",
            QUILLION_WEB_PAGE_TECH_SUPPORT},
    WebPage{"openOthersHomePage:", "Partner Home Page", "Web Page Partner Home",
            QUILLION_WEB_PAGE_PARTNER_HOME},
    WebPage{"openOthersSupportPage:", "Partner Support Page", "Web Page Partner Support",
            QUILLION_WEB_PAGE_PARTNER_SUPPORT},
};

}  // namespace

// The view covers a static array, so it stays valid for the whole run.
std::span<const WebPage> webPages() {
  return kWebPages;
}

// Compares each action name in order; the first page whose name matches is returned.
const WebPage* findWebPage(const QString& action) {
  for (const WebPage& page : kWebPages)
    if (action == QLatin1String(page.action)) return &page;
  return nullptr;
}

QUrl webPageAddress(const WebPage& page, const Defaults& defaults) {
  // Trimmed, so a setting of only spaces counts as unset and the built-in address is used instead.
  const QString set = defaults.stringValue(QString::fromLatin1(page.settingKey)).trimmed();
  const QString address = set.isEmpty() ? QString::fromUtf8(page.builtIn) : set;
  // StrictMode makes a malformed address give an invalid QUrl instead of a repaired one.
  return QUrl(address, QUrl::StrictMode);
}

}  // namespace quillion
