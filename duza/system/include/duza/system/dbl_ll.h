// A double-linked list of caller-allocated links. Each link names its
// owner; the get operations answer owners, or none at the end.
//
// The list never allocates and never owns: a link is in at most one list,
// and its owner removes it before freeing it.
#pragma once

namespace duza {

struct dbl_ll_link {
  dbl_ll_link* next = nullptr;
  dbl_ll_link* prev = nullptr;
  void* owner = nullptr;
};

struct dbl_ll_list {
  dbl_ll_link* head = nullptr;
  dbl_ll_link* tail = nullptr;
  unsigned count = 0;
};

void dbl_ll_InitList(dbl_ll_list* list);
void dbl_ll_InitLink(dbl_ll_link* link, void* owner);
void dbl_ll_AddLinkToHead(dbl_ll_list* list, dbl_ll_link* link);
void dbl_ll_AddLinkToTail(dbl_ll_list* list, dbl_ll_link* link);
// Puts `link` before `before` (none: at the tail).
void dbl_ll_InsertLinkBefore(dbl_ll_list* list, dbl_ll_link* before, dbl_ll_link* link);
void dbl_ll_RemoveLink(dbl_ll_list* list, dbl_ll_link* link);
void* dbl_ll_GetFirstLink(const dbl_ll_list* list);
void* dbl_ll_GetLastLink(const dbl_ll_list* list);
// The owner of the link after (before) `link`.
void* dbl_ll_GetNextLink(const dbl_ll_list* list, const dbl_ll_link* link);
void* dbl_ll_GetPreviousLink(const dbl_ll_link* link);

}  // namespace duza
