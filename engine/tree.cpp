/*
 * Keeps the memory behind expression nodes, numbers variable names, and decides whether an
 * expression depends on earlier lines. A pool hands out slots from one array; when that runs out,
 * the array and its nodes move into a nested pool and a larger array takes over. Node addresses
 * therefore stay fixed, and the boxes that link nodes without owning them remain valid. The
 * dependency check follows those boxes, so it needs a pool that has not been cleared.
 */
#include "engine/tree.h"

#include <algorithm>
#include <utility>

namespace parser {

// Only the pointer to the slot array changes hands, so boxes into it stay valid. Zeroing the
// source's counters keeps its destructor from ending nodes it no longer holds.
NodePool::NodePool(NodePool&& other) noexcept
    : slots_(std::move(other.slots_)), capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      must_destroy_(std::exchange(other.must_destroy_, false)), full_(std::move(other.full_)) {}

NodePool& NodePool::operator=(NodePool&& other) noexcept {
    if (this != &other) {
        // The old nodes must end while slots_ still holds them: the next step frees the array, and
        // a Slot is plain bytes that would not run ~Expr.
        destroy_nodes();
        slots_ = std::move(other.slots_);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        must_destroy_ = std::exchange(other.must_destroy_, false);
        full_ = std::move(other.full_);
    }
    return *this;
}

NodePool::~NodePool() {
    destroy_nodes();
}

void NodePool::destroy_each() noexcept {
    for (std::size_t i = 0; i < used_; ++i) {
        std::launder(reinterpret_cast<Expr*>(&slots_[i]))->~Expr();
    }
    must_destroy_ = false;
}

void NodePool::reserve(std::size_t count) {
    // With 8 slots and 5 used, reserve(4) finds 3 free and calls grow(4), which allocates 16.
    if (capacity_ - used_ < count) {
        grow(count);
    }
}

void NodePool::clear() noexcept {
    destroy_nodes();
    full_.reset();
}

std::uint32_t Names::add(std::string_view name) {
    if (const auto it = slots_.find(name); it != slots_.end()) {
        return it->second;
    }
    const auto slot = static_cast<std::uint32_t>(names_.size());
    const auto [it, added] = slots_.emplace(std::string(name), slot);
    // Views the map's own key rather than the argument, whose text may not outlive the call.
    names_.push_back(it->first);
    return slot;
}

std::uint32_t Names::find(std::string_view name) const {
    const auto it = slots_.find(name);
    return it == slots_.end() ? NONE : it->second;
}

void Names::clear() {
    slots_.clear();
    names_.clear();
}

void NodePool::grow(std::size_t at_least) {
    // Worked out before the move below, which sets capacity_ to 0.
    const std::size_t grown = std::max(at_least, capacity_ < 4 ? 8 : capacity_ * 2);
    if (used_ > 0) {
        // The nested pool also takes the current full_, so older arrays form a chain that clear()
        // releases in one step.
        full_ = std::make_unique<NodePool>(std::move(*this));
    }
    slots_.reset(new Slot[grown]);
    capacity_ = grown;
    used_ = 0;
}

bool Expr::is_derived_impl(bool (*call)(const void*, std::string_view), const void* pred) const {
    // A null box, such as the base of a shift without one, counts as not derived.
    const auto child = [&](const Box& b) { return b && b->is_derived_impl(call, pred); };
    // Chains of operators and of conversions are followed down their left side in this loop,
    // so that only their other operands recurse.
    for (const Expr* e = this;;) {
        switch (e->kind()) {
        case Kind::Number:
        case Kind::DateLit:
            return false;
        case Kind::Var:
            return call(pred, e->get<Var>()->name);
        case Kind::Keyword: {
            const KeywordKind k = e->get<Keyword>()->kind;
            return k == KeywordKind::Prev || k == KeywordKind::Sum || k == KeywordKind::Avg;
        }
        case Kind::Neg:
            return child(e->get<Neg>()->operand);
        case Kind::Percent:
            return child(e->get<Percent>()->operand);
        case Kind::Call:
            return child(e->get<Call>()->arg);
        case Kind::WithUnit:
            return child(e->get<WithUnit>()->operand);
        case Kind::Binary: {
            const Binary& b = *e->get<Binary>();
            if (child(b.right)) {
                return true;
            }
            e = b.left.get();
            continue;
        }
        case Kind::Compound:
            return std::ranges::any_of(e->get<Compound>()->parts, [&](const Expr& part) {
                return part.is_derived_impl(call, pred);
            });
        case Kind::Convert: {
            const Convert& c = *e->get<Convert>();
            const auto* percent = std::get_if<Target::Percent>(&c.target.v);
            if (percent && child(percent->base)) {
                return true;
            }
            e = c.operand.get();
            continue;
        }
        case Kind::Shift: {
            const Shift& s = *e->get<Shift>();
            return child(s.amount) || child(s.base);
        }
        }
        return false;
    }
}

} // namespace parser
