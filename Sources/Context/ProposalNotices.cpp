#include "ProposalNotices.h"

Q_GLOBAL_STATIC(ProposalNotices, proposalNoticesInstance)

ProposalNotices* ProposalNotices::instance() { return proposalNoticesInstance(); }

#include "moc_ProposalNotices.cpp"
