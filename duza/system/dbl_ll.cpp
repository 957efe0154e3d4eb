// The double-linked list of caller-allocated links.
#include "duza/system/dbl_ll.h"

namespace duza {

// Keeps links the caller allocates, each carrying an owner pointer that the getters return in
// place of the link. All insertions go through one function; nothing here allocates or frees.
void dbl_ll_InitList(dbl_ll_list* list) { *list = dbl_ll_list{}; }

void dbl_ll_InitLink(dbl_ll_link* link, void* owner) { *link = dbl_ll_link{nullptr, nullptr, owner}; }

// On an empty list the head is null, so this becomes an append.
void dbl_ll_AddLinkToHead(dbl_ll_list* list, dbl_ll_link* link) { dbl_ll_InsertLinkBefore(list, list->head, link); }

void dbl_ll_AddLinkToTail(dbl_ll_list* list, dbl_ll_link* link) { dbl_ll_InsertLinkBefore(list, nullptr, link); }

// A null before means append at the tail. The link must not already be in a list.
void dbl_ll_InsertLinkBefore(dbl_ll_list* list, dbl_ll_link* before, dbl_ll_link* link) {
  link->next = before;
  link->prev = before != nullptr ? before->prev : list->tail;
  (link->prev != nullptr ? link->prev->next : list->head) = link;
  (before != nullptr ? before->prev : list->tail) = link;
  ++list->count;
}

// The link must be in this list, which is not checked. Its owner stays set, so it can be added
// again.
void dbl_ll_RemoveLink(dbl_ll_list* list, dbl_ll_link* link) {
  (link->prev != nullptr ? link->prev->next : list->head) = link->next;
  (link->next != nullptr ? link->next->prev : list->tail) = link->prev;
  link->next = link->prev = nullptr;
  --list->count;
}

void* dbl_ll_GetFirstLink(const dbl_ll_list* list) { return list->head != nullptr ? list->head->owner : nullptr; }

void* dbl_ll_GetLastLink(const dbl_ll_list* list) { return list->tail != nullptr ? list->tail->owner : nullptr; }

void* dbl_ll_GetPreviousLink(const dbl_ll_link* link) { return link->prev != nullptr ? link->prev->owner : nullptr; }

void* dbl_ll_GetNextLink(const dbl_ll_list* /*list*/, const dbl_ll_link* link) {
  return link->next != nullptr ? link->next->owner : nullptr;
}

}  // namespace duza
