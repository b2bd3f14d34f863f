/*
 * Keeps one maker per page kind in a fixed table and calls it to build a page; a kind out of range
 * is ignored by add() and gives no page in create().
 */
#include "pages/page_factory.h"

namespace shell {

int pageSlots(int kind)
{
    static constexpr std::array<int, kPageKinds> kSlots{8, 8, 16, 16, 30, 8, 8};
    return kind >= 0 && kind < kPageKinds ? kSlots[static_cast<std::size_t>(kind)] : 0;
}

void PageFactory::add(int kind, Maker maker)
{
    if (kind >= 0 && kind < kPageKinds)
        m_makers[static_cast<std::size_t>(kind)] = std::move(maker);
}

bool PageFactory::has(int kind) const
{
    // An empty std::function converts to false, so a kind without a maker counts as absent.
    return kind >= 0 && kind < kPageKinds && m_makers[static_cast<std::size_t>(kind)];
}

QWidget* PageFactory::create(const PageContext& ctx, QWidget* parent) const
{
    return has(ctx.kind) ? m_makers[static_cast<std::size_t>(ctx.kind)](ctx, parent) : nullptr;
}

} // namespace shell
