/*
 * Accounting behind the two budgets. BodyBudget counts bytes per address and in total. ReplyBudget
 * counts each distinct buffer once, with the number of replies that hold it. Every method takes
 * the object's lock, so any thread may call them.
 */
#include "memory_budgets.h"

namespace tamovox::web {

bool BodyBudget::charge(std::uint32_t address, std::size_t bytes)
{
    std::lock_guard guard(lock_);
    std::size_t& mine = byAddress_[address];
    // The request is compared with the room left, so no sum can overflow: with a total of 256 MB
    // and 250 MB held, 8 MB is refused. operator[] created the entry for a new address, so a
    // refused first charge erases it again.
    if (bytes > total_ - held_ || bytes > perAddress_ - mine) {
        if (mine == 0)
            byAddress_.erase(address);
        return false;
    }
    held_ += bytes;
    mine += bytes;
    return true;
}

void BodyBudget::release(std::uint32_t address, std::size_t bytes)
{
    // Releasing zero bytes returns before taking the lock.
    if (bytes == 0)
        return;
    std::lock_guard guard(lock_);
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end())
        return;
    held_ -= bytes;
    it->second -= bytes;
    if (it->second == 0)
        byAddress_.erase(it);
}

bool BodyBudget::fits(std::uint32_t address, std::size_t bytes)
{
    std::lock_guard guard(lock_);
    const auto it = byAddress_.find(address);
    const std::size_t mine = it == byAddress_.end() ? 0 : it->second;
    return bytes <= total_ - held_ && bytes <= perAddress_ - mine;
}

std::size_t BodyBudget::held()
{
    std::lock_guard guard(lock_);
    return held_;
}

bool ReplyBudget::hold(const void* buffer, std::size_t bytes)
{
    std::lock_guard guard(lock_);
    // A buffer already held only gains a holder and is not checked against the budget, so its
    // bytes are counted once.
    if (const auto it = buffers_.find(buffer); it != buffers_.end()) {
        ++it->second.count;
        return true;
    }
    if (bytes > total_ - held_)
        return false;
    held_ += bytes;
    buffers_.emplace(buffer, Holders{1, bytes});
    return true;
}

void ReplyBudget::release(const void* buffer)
{
    std::lock_guard guard(lock_);
    const auto it = buffers_.find(buffer);
    // Only the last holder's release returns the buffer's bytes to the budget.
    if (it == buffers_.end() || --it->second.count > 0)
        return;
    held_ -= it->second.bytes;
    buffers_.erase(it);
}

std::size_t ReplyBudget::held()
{
    std::lock_guard guard(lock_);
    return held_;
}

}  // namespace tamovox::web
