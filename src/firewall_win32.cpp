// The Windows Firewall through its COM interfaces: INetFwPolicy2 for the
// active profiles, INetFwRules for the rules. Whatever the system does not
// answer makes the reading unknown, with the call that failed.
#include "firewall.hpp"

#include "unicode_win32.hpp"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <cstdio>
#include <utility>

namespace firewall {
namespace {

// Releases one COM interface.
template <typename T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    ~com_ptr() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    T** out() { return &pointer_; }
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// Owns a BSTR and gives it as UTF-8.
class bstr_text {
public:
    bstr_text() = default;
    bstr_text(const bstr_text&) = delete;
    bstr_text& operator=(const bstr_text&) = delete;
    ~bstr_text() { SysFreeString(text_); }
    BSTR* out() { return &text_; }
    std::string utf8() const {
        if (text_ == nullptr) {
            return {};
        }
        return unicode::utf8_from_wide({text_, SysStringLen(text_)});
    }

private:
    BSTR text_ = nullptr;
};

class com_apartment {
public:
    com_apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    ~com_apartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }

private:
    HRESULT result_;
};

std::string failed(const char* call, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("the system does not say (") + call + " gave " + code + ")";
}

// Null when every property was read; otherwise the call that failed.
const char* read_rule(INetFwRule* source, rule& into) {
    bstr_text name, ports, application, service;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0;
    LONG profiles = 0;
    if (FAILED(source->get_Name(name.out()))) {
        return "INetFwRule::get_Name";
    }
    if (FAILED(source->get_Enabled(&enabled)) || FAILED(source->get_Direction(&direction)) ||
        FAILED(source->get_Action(&action)) || FAILED(source->get_Protocol(&protocol)) ||
        FAILED(source->get_Profiles(&profiles))) {
        return "INetFwRule's state";
    }
    if (FAILED(source->get_LocalPorts(ports.out())) || FAILED(source->get_ApplicationName(application.out())) ||
        FAILED(source->get_ServiceName(service.out()))) {
        return "INetFwRule's ports and program";
    }
    into = {.name = name.utf8(),
            .enabled = enabled != VARIANT_FALSE,
            .inbound = direction == NET_FW_RULE_DIR_IN,
            .allows = action == NET_FW_ACTION_ALLOW,
            .protocol = static_cast<int>(protocol),
            .local_ports = ports.utf8(),
            .profiles = static_cast<unsigned>(profiles),
            .application = application.utf8(),
            .service = service.utf8()};
    return nullptr;
}

std::string read_rules(INetFwPolicy2* policy, std::vector<rule>& rules) {
    com_ptr<INetFwRules> all;
    HRESULT result = policy->get_Rules(all.out());
    if (FAILED(result) || all.get() == nullptr) {
        return failed("INetFwPolicy2::get_Rules", result);
    }
    com_ptr<IUnknown> enumerator;
    result = all->get__NewEnum(enumerator.out());
    if (FAILED(result) || enumerator.get() == nullptr) {
        return failed("INetFwRules::get__NewEnum", result);
    }
    com_ptr<IEnumVARIANT> each;
    result = enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(each.out()));
    if (FAILED(result)) {
        return failed("IEnumVARIANT", result);
    }
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        if (each->Next(1, &item, &fetched) != S_OK || fetched == 0) {
            return {};
        }
        com_ptr<INetFwRule> source;
        result = item.vt == VT_DISPATCH && item.pdispVal != nullptr
                     ? item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(source.out()))
                     : E_NOINTERFACE;
        VariantClear(&item);
        if (FAILED(result)) {
            return failed("INetFwRule", result);
        }
        rule read{};
        if (const char* call = read_rule(source.get(), read)) {
            return failed(call, E_FAIL);
        }
        rules.push_back(std::move(read));
    }
}

std::string read_profiles(INetFwPolicy2* policy, std::vector<profile_state>& active) {
    LONG types = 0;
    HRESULT result = policy->get_CurrentProfileTypes(&types);
    if (FAILED(result)) {
        return failed("INetFwPolicy2::get_CurrentProfileTypes", result);
    }
    for (const unsigned type : {domain_profile, private_profile, public_profile}) {
        if ((static_cast<unsigned>(types) & type) == 0) {
            continue;
        }
        const auto profile = static_cast<NET_FW_PROFILE_TYPE2>(type);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        VARIANT_BOOL blocks_all = VARIANT_FALSE;
        NET_FW_ACTION default_inbound = NET_FW_ACTION_BLOCK;
        if (FAILED(result = policy->get_FirewallEnabled(profile, &enabled)) ||
            FAILED(result = policy->get_BlockAllInboundTraffic(profile, &blocks_all)) ||
            FAILED(result = policy->get_DefaultInboundAction(profile, &default_inbound))) {
            return failed("INetFwPolicy2's profile settings", result);
        }
        active.push_back({.type = type,
                          .enabled = enabled != VARIANT_FALSE,
                          .blocks_all_inbound = blocks_all != VARIANT_FALSE,
                          .allows_inbound_by_default = default_inbound == NET_FW_ACTION_ALLOW});
    }
    return active.empty() ? "no network profile is active" : std::string();
}

} // namespace

reading read() {
    const com_apartment apartment;
    com_ptr<INetFwPolicy2> policy;
    const HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                            __uuidof(INetFwPolicy2), reinterpret_cast<void**>(policy.out()));
    if (FAILED(result) || policy.get() == nullptr) {
        return {
            .applicable = true, .known = std::nullopt, .why_unknown = failed("CoCreateInstance(NetFwPolicy2)", result)};
    }
    snapshot state;
    std::string why = read_profiles(policy.get(), state.active);
    if (why.empty()) {
        why = read_rules(policy.get(), state.rules);
    }
    if (!why.empty()) {
        return {.applicable = true, .known = std::nullopt, .why_unknown = why};
    }
    return {.applicable = true, .known = std::move(state), .why_unknown = {}};
}

} // namespace firewall
