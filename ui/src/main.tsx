import { createRoot } from 'react-dom/client';
import { env } from './core/env';
import { AppFrame } from './frame/AppFrame';
import { PhoneLayout } from './phone/PhoneLayout';
import './styles/base.css';
import './styles/frame.css';
import './styles/screens.css';
import './styles/console.css';
import './styles/mixer.css';
import './styles/arrangement.css';
import './styles/setup.css';
import './styles/library.css';
import './styles/media.css';
import './styles/phone.css';
import './styles/setup.css';

if (env.touch && !env.phonePath) document.documentElement.classList.add('mobile');

createRoot(document.getElementById('root')!).render(env.phonePath ? <PhoneLayout /> : <AppFrame />);
