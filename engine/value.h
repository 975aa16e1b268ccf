#pragma once

// The value of every expression: a small record copied by value. It owns no heap data; a
// quantity's unit points at one of the static unit records.

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/units.h"

#include <string_view>
#include <variant>

namespace eval {

struct Value {
    struct Number {
        Decimal value;
    };
    struct Percent {
        Decimal value; // the number of percent: 25% holds 25
    };
    struct Quantity {
        Decimal amount;
        const units::Unit* unit;
    };
    struct Date {
        dates::DateTime at;
        bool has_time; // whether the time of day belongs to the value
    };
    enum class Kind { Number, Percent, Quantity, Date }; // the variant's index order

    std::variant<Number, Percent, Quantity, Date> v;

    static Value number(const Decimal& d) { return {Number{d}}; }
    static Value percent(const Decimal& d) { return {Percent{d}}; }
    static Value quantity(const Decimal& amount, const units::Unit& unit) {
        return {Quantity{amount, &unit}};
    }
    static Value date(const dates::DateTime& at, bool has_time) { return {Date{at, has_time}}; }

    Kind kind() const { return static_cast<Kind>(v.index()); }

    // The same kind, unit and date, and decimals of the same digits: values that show the
    // same text.
    friend bool identical(const Value& a, const Value& b) {
        if (a.v.index() != b.v.index()) {
            return false;
        }
        switch (a.kind()) {
        case Kind::Number:
            return identical(std::get<Number>(a.v).value, std::get<Number>(b.v).value);
        case Kind::Percent:
            return identical(std::get<Percent>(a.v).value, std::get<Percent>(b.v).value);
        case Kind::Quantity: {
            const auto& qa = std::get<Quantity>(a.v);
            const auto& qb = std::get<Quantity>(b.v);
            return qa.unit == qb.unit && identical(qa.amount, qb.amount);
        }
        case Kind::Date: {
            const auto& da = std::get<Date>(a.v);
            const auto& db = std::get<Date>(b.v);
            return da.at == db.at && da.has_time == db.has_time;
        }
        }
        return false;
    }
    // "a number", "a percentage", "a quantity" or "a date", as messages name the kinds.
    std::string_view kind_name() const {
        constexpr std::string_view names[] = {"a number", "a percentage", "a quantity", "a date"};
        return names[v.index()];
    }
};

} // namespace eval
