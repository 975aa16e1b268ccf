#pragma once

// The expression tree of one line, the pools that own its nodes and the table of the variable
// names it uses: what the parser builds and the evaluator walks.

#include "engine/decimal.h"
#include "engine/units.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace parser {

enum class BinOp { Add, Sub, Mul, Div, Mod, Pow, Of, On, Off };

enum class MathFn { Sqrt, Abs, Round, Floor, Ceil };

enum class KeywordKind { Today, Now, Tomorrow, Yesterday, Prev, Sum, Avg };

// Ago moves backward from now; From and After forward; Before backward.
enum class ShiftDirection { Ago, From, After, Before };

// Hashing for maps keyed by std::string that are looked up with a std::string_view. Names are
// a few letters long, so a byte-wise FNV-1a inline costs less than the library's hash.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const char c : s) {
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        }
        return static_cast<std::size_t>(h);
    }
};

// The variable names met while parsing, each numbered once, in the order first met. A variable
// node keeps its name's number (its slot), so that evaluation finds the variable by number
// instead of hashing its name on every use, and views the name kept here: the table must
// outlive every tree parsed with it.
class Names {
public:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

    // The slot of `name`, numbered now when it is new.
    std::uint32_t add(std::string_view name);
    // The slot of `name`, or NONE when it was never added.
    std::uint32_t find(std::string_view name) const;
    // The name of a slot, viewing the text kept here.
    std::string_view name(std::uint32_t slot) const { return names_[slot]; }
    std::size_t size() const { return names_.size(); }
    // Forgets every name: the trees parsed with the table must be gone.
    void clear();

private:
    // The map's keys keep the names (a node-based map never moves them); names_ views them.
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> slots_;
    std::vector<std::string_view> names_;
};

struct Expr;
// A child expression: a node in the pool of its line (NodePool below), which owns the node and
// ends its life together with all the others. A box only points.
class Box {
public:
    Box() = default;
    Box(std::nullptr_t) {}
    Box(Expr* e) : e_(e) {}

    Expr* get() const { return e_; }
    Expr& operator*() const { return *e_; }
    Expr* operator->() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }

private:
    Expr* e_ = nullptr;
};

// The target of a conversion: a unit, or a percentage (of a base when "of" followed "%").
struct Target {
    struct Unit {
        const units::Unit* unit;
    };
    struct Percent {
        Box base; // null without "of"
    };
    std::variant<Unit, Percent> v;

    Target(Unit u) : v(u) {}
    Target(Percent p) : v(p) {}
};

struct Expr {
    struct Number {
        Decimal value;
    };
    struct Var {
        std::string_view name; // as typed, case kept; kept by the Names the line was parsed with
        std::uint32_t slot;    // its number there
    };
    struct Neg {
        Box operand;
    };
    struct Percent {
        Box operand; // the expression before "%"
    };
    struct Binary {
        BinOp op;
        Box left;
        Box right;
    };
    struct Call {
        MathFn fn;
        Box arg;
    };
    struct WithUnit {
        Box operand;
        const units::Unit* unit;
    };
    struct Compound {
        std::vector<Expr> parts; // two or more, each a WithUnit
    };
    struct Convert {
        Box operand;
        Target target;
    };
    struct DateLit {
        std::uint32_t month; // 1 to 12 from a month name; as written from a date literal
        std::uint32_t day;
        std::optional<std::int32_t> year; // none: the year of now
    };
    struct Keyword {
        KeywordKind kind;
    };
    struct Shift {
        ShiftDirection direction;
        Box base; // null when absent (always for Ago)
        Box amount;
    };

    // The variant's index order.
    enum class Kind {
        Number,
        Var,
        Neg,
        Percent,
        Binary,
        Call,
        WithUnit,
        Compound,
        Convert,
        DateLit,
        Keyword,
        Shift,
    };

    std::variant<Number, Var, Neg, Percent, Binary, Call, WithUnit, Compound, Convert, DateLit,
                 Keyword, Shift>
        v;

    Kind kind() const { return static_cast<Kind>(v.index()); }
    template <class T> const T* get() const { return std::get_if<T>(&v); }

    // Whether the value depends on earlier lines: the expression uses prev, sum (total) or avg
    // (average) anywhere, or a variable for which `is_derived_name` holds.
    template <class Pred> bool is_derived(const Pred& is_derived_name) const {
        return is_derived_impl(
            [](const void* pred, std::string_view name) {
                return static_cast<bool>((*static_cast<const Pred*>(pred))(name));
            },
            &is_derived_name);
    }

private:
    bool is_derived_impl(bool (*call)(const void*, std::string_view), const void* pred) const;
};

// The storage and owner of a line's expression nodes: one allocation for a typical line
// instead of one per node, and none for a line parsed into a pool that parsed lines before.
// Every node made here lives until the pool is cleared or goes.
class NodePool {
public:
    NodePool() = default;
    explicit NodePool(std::size_t capacity) { reserve(capacity); }
    NodePool(NodePool&& other) noexcept;
    NodePool& operator=(NodePool&& other) noexcept;
    ~NodePool();

    // A new node holding `node` (one of Expr's alternatives).
    template <class T> Expr* make(T&& node) {
        if (used_ == capacity_) {
            grow();
        }
        Expr* e = new (&slots_[used_]) Expr{std::forward<T>(node)};
        ++used_;
        if constexpr (!std::is_trivially_destructible_v<std::remove_cvref_t<T>>) {
            must_destroy_ = true;
        }
        return e;
    }

    // Room for `count` more nodes without growing.
    void reserve(std::size_t count);
    // The nodes its storage has room for, the earlier storage that ran out included.
    std::size_t capacity() const noexcept { return capacity_ + (full_ ? full_->capacity() : 0); }
    // Ends every node, keeping the latest storage for the next line.
    void clear() noexcept;

private:
    void grow(std::size_t at_least = 1);
    void destroy_nodes() noexcept {
        if (must_destroy_) {
            destroy_each();
        }
        used_ = 0;
    }
    void destroy_each() noexcept;

    struct alignas(alignof(Expr)) Slot {
        std::byte bytes[sizeof(Expr)];
    };
    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    // Whether a node here owns memory (a name, the parts of a compound); most lines' nodes
    // own none, and ending them is then left out.
    bool must_destroy_ = false;
    std::unique_ptr<NodePool> full_; // earlier storage that ran out, with its nodes
};

// One parsed line: `target = expr`, or just `expr`.
struct Line {
    // The storage of expr's descendants and of its variables' names (empty when the line was
    // parsed into a caller's pool and names); declared first so they go last.
    NodePool nodes;
    Names names;
    std::optional<std::string> target; // the variable name as typed
    Expr expr;
    // False when expr names no variable and uses neither prev nor a block total or average:
    // then it cannot be derived, and evaluation need not look.
    bool may_be_derived = true;
    // True when expr uses prev or a block total or average somewhere: then it is derived
    // whatever its variables are.
    bool uses_earlier_lines = true;
};

} // namespace parser
