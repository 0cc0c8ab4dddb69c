// Internal to the SNMPv3 queries and discovery: the reader settings for one
// call and the exchange record, both wiped when the call ends.
#pragma once

#include <cstring>

#include "snmp/SnmpV3.h"
#include "snmp/SnmpV3Settings.h"
#include "snmp/Usm.h"

namespace orvan::ml::detail {

// Loads the settings (SnmpV3Settings.h) at construction; loaded() is false
// when the file is missing or malformed.
class SnmpV3Credentials {
public:
    SnmpV3Credentials() { loaded_ = LoadSnmpV3Settings(&settings_); }
    ~SnmpV3Credentials() { WipeSnmpV3Settings(&settings_); }
    SnmpV3Credentials(const SnmpV3Credentials&) = delete;
    SnmpV3Credentials& operator=(const SnmpV3Credentials&) = delete;

    bool loaded() const { return loaded_; }

    // Zeroes `record` (no value callback) and gives it the credentials.
    void Fill(_SNMP_PARAM_V3* record) const {
        WipeSecret(record, sizeof *record);
        std::memcpy(record->userName, settings_.userName, sizeof record->userName);
        std::memcpy(record->authPassword, settings_.authPassword, sizeof record->authPassword);
        std::memcpy(record->privPassword, settings_.privPassword, sizeof record->privPassword);
    }

    // The engine ID in `record` starts with the configured 4-octet prefix.
    bool PrefixMatches(const _SNMP_PARAM_V3& record) const {
        return record.engineIDLen >= 4 &&
               std::memcmp(record.engineID, settings_.engineIdPrefix, 4) == 0;
    }

private:
    SnmpV3Settings settings_;
    bool loaded_ = false;
};

// An exchange record zeroed (keys, credentials) on construction and exit.
struct WipedRecord {
    _SNMP_PARAM_V3 record;
    WipedRecord() { WipeSecret(&record, sizeof record); }
    ~WipedRecord() { WipeSecret(&record, sizeof record); }
};

}  // namespace orvan::ml::detail
