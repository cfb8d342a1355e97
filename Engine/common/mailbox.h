// SPDX-License-Identifier: GPL-2.0-or-later
// A queue any thread puts into and one thread at a time empties, with no lock: the thread that
// empties it (a window's, pumping device events) never waits for one that is putting, however
// long a busy processor puts that one off mid-way. What is put is taken whole, oldest first.
#pragma once

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace quillion {

template <typename T>
class Mailbox {
 public:
  Mailbox() = default;
  ~Mailbox() { (void)takeAll(); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Any thread.
  void put(T value) {
    auto* node = new Node{std::move(value), head_.load()};
    // A failed exchange reloads `node->next` with the head put meanwhile.
    while (!head_.compare_exchange_weak(node->next, node)) {
    }
  }

  // Everything put so far, in the order put. The whole list is taken at once, so no node is
  // ever taken from under another taker: two takers each get their own part.
  std::vector<T> takeAll() {
    Node* node = head_.exchange(nullptr);
    std::vector<T> taken;
    while (node) {
      taken.push_back(std::move(node->value));
      Node* const next = node->next;
      delete node;
      node = next;
    }
    std::ranges::reverse(taken);
    return taken;
  }

  bool empty() const { return head_.load() == nullptr; }

 private:
  struct Node {
    T value;
    Node* next;
  };
  // The newest first. Sequentially consistent throughout: a caller may pair a put with a flag
  // of its own that the taker reads the other way round.
  std::atomic<Node*> head_{nullptr};
};

}  // namespace quillion
