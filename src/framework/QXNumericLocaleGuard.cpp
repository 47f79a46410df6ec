// QXNumericLocaleGuard.cpp - per-thread numeric locale switch with
// uselocale/newlocale; setlocale would change every thread of the process.
#include "framework/QXNumericLocaleGuard.h"

#include <cstring>

namespace {

// True when the thread uses the global locale and its numeric category is
// already "C": then there is nothing to switch.
bool numericIsAlreadyC(locale_t current) noexcept {
    if (current != LC_GLOBAL_LOCALE)
        return false;
    const char* name = setlocale(LC_NUMERIC, nullptr);
    return name == nullptr || std::strcmp(name, "C") == 0;
}

}  // namespace

QXNumericLocaleGuard::QXNumericLocaleGuard() noexcept {
    locale_t current = uselocale(locale_t(0));
    if (current == locale_t(0) || numericIsAlreadyC(current))
        return;
    // The copy keeps every other category of the caller's locale.
    locale_t base = duplocale(current);
    if (base == locale_t(0))
        return;
    locale_t numericC = newlocale(LC_NUMERIC_MASK, "C", base);
    if (numericC == locale_t(0)) {
        freelocale(base);
        return;
    }
    m_numericC = numericC;
    m_previous = uselocale(numericC);
}

QXNumericLocaleGuard::~QXNumericLocaleGuard() {
    if (m_numericC == locale_t(0))
        return;
    uselocale(m_previous);
    freelocale(m_numericC);
}
