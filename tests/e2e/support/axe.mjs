// axe-core in a page: the critical and serious findings.
import { axeFindingsWithin } from './axe_within.mjs';

// The critical and serious findings of axe on the whole page, as "rule: target".
export const findings = (page) => axeFindingsWithin(page);
