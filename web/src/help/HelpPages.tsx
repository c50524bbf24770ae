// The help centre: search over every article and question, the article
// groups, one article with the list of the others, and the question list.
import { useEffect, useState } from 'react';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { Link, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { tx } from '../ui/isolate';
import { SearchBox } from '../ui/form';
import { Icon } from '../ui/icons';
import { PageHeader } from '../ui/page';
import { HELP_ARTICLES, HELP_FAQ, findHelpArticle, helpGroups, searchHelp } from './articles';
import { HelpMarkdown } from './markdown';

function BackToHelp() {
  return (
    <Link className="btn btn--ghost" to="/help">
      {t('help.back')}
    </Link>
  );
}

export function HelpCentrePage() {
  const me = useMe().data;
  const [query, setQuery] = useState('');
  const trimmed = query.trim();
  const results = trimmed ? searchHelp(trimmed) : [];
  const ownerOnMain = me?.user.role === 'owner' && !me.paired;
  return (
    <>
      <PageHeader title={t('help.title')} helpId="help" />
      <div className="page-body help">
        <SearchBox
          id="help-search"
          label={t('help.search')}
          placeholder={t('help.searchPlaceholder')}
          value={query}
          autoFocus
          onChange={setQuery}
        />
        {trimmed ? (
          <section aria-live="polite" className="stack">
            <h2 className="visually-hidden">{t('help.results')}</h2>
            {results.length === 0 ? (
              <p className="muted">{tx('help.noResults', { query: trimmed })}</p>
            ) : (
              <ul className="help-tiles">
                {results.map((r) => (
                  <li key={`${r.kind}:${r.id}`}>
                    <Link className="help-tile" to={r.kind === 'faq' ? `/help/faq#${r.id}` : `/help/${r.id}`}>
                      <strong>{r.title}</strong>
                      <span className="muted">{r.snippet}</span>
                    </Link>
                  </li>
                ))}
              </ul>
            )}
          </section>
        ) : (
          <>
            <div className="row">
              <Link className="btn btn--secondary" to="/help/faq">
                {t('help.faqButton', { n: HELP_FAQ.length })}
              </Link>
              <span className="muted">{t('help.tours')}</span>
              <Link className="btn btn--ghost" to="/sell?tour=1">
                {t('help.sellTour')}
              </Link>
              {ownerOnMain && (
                <Link className="btn btn--ghost" to="/?tour=1">
                  {t('help.homeTour')}
                </Link>
              )}
            </div>
            {helpGroups(HELP_ARTICLES).map((g) => (
              <section key={g.title} className="stack">
                <h2>{g.title}</h2>
                <ul className="help-tiles">
                  {g.articles.map((a) => (
                    <li key={a.id}>
                      <Link className="help-tile" to={`/help/${a.id}`}>
                        <strong>{a.title}</strong>
                        {a.summary && <span className="muted">{a.summary}</span>}
                      </Link>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </>
        )}
      </div>
    </>
  );
}

export function HelpArticlePage({ params }: RouteProps) {
  const article = findHelpArticle(params.id ?? '');
  return (
    <>
      <PageHeader title={article?.title ?? t('help.title')} helpId="help" actions={<BackToHelp />} />
      <div className="page-body">
        <div className="cols cols--narrow-side">
          <article className="card">{article ? <HelpMarkdown text={article.body} /> : <p>{t('help.missing')}</p>}</article>
          <nav className="card" aria-label={t('help.otherTopics')}>
            <h2>{t('help.otherTopics')}</h2>
            <ul className="link-list">
              {HELP_ARTICLES.map((a) => (
                <li key={a.id}>
                  <Link to={`/help/${a.id}`} aria-current={a.id === article?.id ? 'page' : undefined}>
                    {a.title}
                  </Link>
                </li>
              ))}
            </ul>
          </nav>
        </div>
      </div>
    </>
  );
}

export function HelpFaqPage() {
  const loc = useLocation();
  const open = loc.hash.replace(/^#/, '');
  useEffect(() => {
    if (open) document.getElementById(open)?.scrollIntoView?.({ block: 'start' });
  }, [open]);
  return (
    <>
      <PageHeader title={t('help.faqTitle')} helpId="help" actions={<BackToHelp />} />
      <div className="page-body help-faq">
        {HELP_FAQ.map((q) => (
          <details key={q.id} id={q.id} className="card faq" open={q.id === open || undefined}>
            <summary>
              <span>{q.question}</span>
              <Icon name="chevron" size={16} />
            </summary>
            <HelpMarkdown text={q.answer} />
          </details>
        ))}
      </div>
    </>
  );
}

registerScreen('/help', HelpCentrePage);
registerScreen('/help/faq', HelpFaqPage);
registerScreen('/help/:id', HelpArticlePage);
