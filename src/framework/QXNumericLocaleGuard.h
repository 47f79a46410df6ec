// QXNumericLocaleGuard.h - switches the calling thread's numeric locale to
// "C" for a scope, so that the GIS libraries print and parse decimal points
// whatever the caller's locale. Only the calling thread is affected: other
// threads of the process keep reading numbers in their own locale.
#pragma once

#include <locale.h>

class QXNumericLocaleGuard {
public:
    // Switches when the thread's numeric locale may differ from "C"; when the
    // "C" locale object cannot be made, nothing is switched and the work runs
    // in the caller's locale.
    QXNumericLocaleGuard() noexcept;
    QXNumericLocaleGuard(const QXNumericLocaleGuard&) = delete;
    QXNumericLocaleGuard& operator=(const QXNumericLocaleGuard&) = delete;
    // Puts the thread's previous locale back.
    ~QXNumericLocaleGuard();

    bool isSwitched() const noexcept { return m_numericC != locale_t(0); }

private:
    locale_t m_previous = locale_t(0);
    locale_t m_numericC = locale_t(0);
};
