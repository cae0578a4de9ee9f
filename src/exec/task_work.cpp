// Placeholder work of the kinds that act on the machine; the run engine replaces this file.
#include "tasks/upd_task.h"

void CTaskCopyFiles::do_work() {}
void CTaskCopyFolder::do_work() {}
void CTaskExecute::do_work() {}
void CTaskBatchExecute::do_work() {}
