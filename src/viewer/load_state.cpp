// load_state.cpp - what each event means to a load, by where it stands.
#include "load_state.h"

LoadOrder LoadState::PictureAsked()
{
    switch (m_phase)
    {
        case LoadPhase::Idle:
            m_phase = LoadPhase::Loading;
            return LoadOrder::Start;
        case LoadPhase::Loading:
        case LoadPhase::Finishing:
            // Waiting on the helper, the load is given up at once, the helper with it, however long
            // that helper has gone quiet; at work, the work returns first.
            if (!m_atWork)
            {
                m_phase = LoadPhase::Loading;
                return LoadOrder::Restart;
            }
            m_phase = LoadPhase::Superseded;
            return LoadOrder::None;
        case LoadPhase::Superseded:
        case LoadPhase::Closing:
            break;
    }
    return LoadOrder::None;
}

LoadOrder LoadState::CloseAsked()
{
    const LoadPhase was = m_phase;
    m_phase = LoadPhase::Closing;
    if (m_atWork)
        return was == LoadPhase::Closing ? LoadOrder::None : LoadOrder::Hide;
    return was == LoadPhase::Idle || was == LoadPhase::Closing ? LoadOrder::Close : LoadOrder::GiveUpClose;
}

LoadOrder LoadState::DecodeEnded(bool decoded)
{
    if (m_phase != LoadPhase::Loading)
        return LoadOrder::None;
    m_phase = decoded ? LoadPhase::Finishing : LoadPhase::Idle;
    return decoded ? LoadOrder::Finish : LoadOrder::Fail;
}

void LoadState::WorkBegins()
{
    m_atWork = true;
}

LoadOrder LoadState::WorkEnds()
{
    m_atWork = false;
    switch (m_phase)
    {
        case LoadPhase::Superseded:
            m_phase = LoadPhase::Loading;
            return LoadOrder::Restart;
        case LoadPhase::Closing:
            return LoadOrder::GiveUpClose;
        case LoadPhase::Idle:
        case LoadPhase::Loading:
        case LoadPhase::Finishing:
            break;
    }
    return LoadOrder::GoOn;
}

LoadOrder LoadState::Finished(bool complete)
{
    if (m_phase != LoadPhase::Finishing)
        return LoadOrder::None;
    m_phase = LoadPhase::Idle;
    return complete ? LoadOrder::Show : LoadOrder::Fail;
}
