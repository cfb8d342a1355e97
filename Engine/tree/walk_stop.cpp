// SPDX-License-Identifier: GPL-2.0-or-later
#include "tree/walk_stop.h"

namespace quillion {
namespace {

// Per thread: the producers that walk know nothing of the job whose stop they obey.
thread_local WalkStop* current = nullptr;

}  // namespace

WalkStop::WalkStop(const std::atomic<bool>* flag) : flag_(flag), outer_(current) {
  current = this;
}

WalkStop::~WalkStop() {
  current = outer_;
}

bool walkStopAsked() {
  WalkStop* scope = current;
  if (scope == nullptr || scope->flag_ == nullptr) return false;
  if (!scope->stopped_ && scope->flag_->load(std::memory_order_relaxed)) scope->stopped_ = true;
  return scope->stopped_;
}

}  // namespace quillion
