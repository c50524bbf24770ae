// The help drawer's article, fetched with the articles at its first open.
import { t } from '../i18n';
import { Link } from '../layout/router';
import { DrawerShell } from '../ui/page';
import { findArticle } from './articles';
import { HelpMarkdown } from './markdown';

export default function HelpDrawer({ id, onClose }: { id: string; onClose: () => void }) {
  const article = findArticle(id);
  return (
    <DrawerShell
      title={article?.title ?? t('help.drawerTitle')}
      onClose={onClose}
      footer={
        <Link to={`/help/${id}`} onClick={onClose}>
          {t('help.openPage')}
        </Link>
      }
    >
      {article ? <HelpMarkdown text={article.body} /> : <p>{t('help.missing')}</p>}
    </DrawerShell>
  );
}
