#pragma once

#include <QString>

namespace qv {

// The unit's identity: eight values from section [init] of the settings file.
struct HospitalProfile
{
    QString hoscode;
    QString hostype;
    QString hosname;
    QString address;
    QString subdistcode;
    QString distcode;
    QString provcode;
    QString level_service;

    bool operator==(const HospitalProfile &) const = default;
};

} // namespace qv
